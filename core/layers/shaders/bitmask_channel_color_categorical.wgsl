// A code per object picks a palette colour; codes wrap around the palette, negative ones too.
@group(0) @binding({{labels_bidx}}) var channel_{{stroke_or_fill_property}}_labels_{{c_idx}}: texture_2d<{{labels_dtype}}>;
@group(0) @binding({{palette_bidx}}) var channel_{{stroke_or_fill_property}}_palette_{{c_idx}}: texture_2d<f32>;
fn get_channel_{{stroke_or_fill_property}}_{{c_idx}}(label_index: u32) -> vec3<f32> {
    let dims = textureDimensions(channel_{{stroke_or_fill_property}}_labels_{{c_idx}});
    let at = flat_texel_coord(label_index, dims.x);
    var raw = 0;
    if (at.y < dims.y) {
        raw = i32(textureLoad(channel_{{stroke_or_fill_property}}_labels_{{c_idx}}, at, 0).x);
    }
    let n = i32(textureDimensions(channel_{{stroke_or_fill_property}}_palette_{{c_idx}}).x);
    let index = u32(((raw % n) + n) % n);
    return textureLoad(channel_{{stroke_or_fill_property}}_palette_{{c_idx}}, vec2<u32>(index, 0u), 0).rgb;
}
