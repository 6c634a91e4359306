// Data textures hold element i at texel (i mod width, i div width):
// rows are filled left to right, top row first, and the texels after
// the last element hold zero. `width` is textureDimensions(t).x of the
// texture read.
fn flat_texel_coord(idx: u32, width: u32) -> vec2<u32> {
    return vec2<u32>(idx % width, idx / width);
}
