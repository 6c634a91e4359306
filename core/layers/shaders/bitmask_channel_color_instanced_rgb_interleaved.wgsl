// Three values per object (r, g, b), each on the scale 0 to 255; values past the column read 0.
@group(0) @binding({{rgb_bidx}}) var channel_{{stroke_or_fill_property}}_rgb_{{c_idx}}: texture_2d<{{rgb_dtype}}>;
fn get_channel_{{stroke_or_fill_property}}_{{c_idx}}(label_index: u32) -> vec3<f32> {
    let dims = textureDimensions(channel_{{stroke_or_fill_property}}_rgb_{{c_idx}});
    var rgb = vec3<f32>(0.0, 0.0, 0.0);
    for (var k = 0u; k < 3u; k = k + 1u) {
        let at = flat_texel_coord(3u * label_index + k, dims.x);
        if (at.y < dims.y) {
            rgb[k] = f32(textureLoad(channel_{{stroke_or_fill_property}}_rgb_{{c_idx}}, at, 0).x);
        }
    }
    return rgb / 255.0;
}
