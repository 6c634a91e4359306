// One value per object; objects past the column read 0.
@group(0) @binding({{values_bidx}}) var channel_{{stroke_or_fill_property}}_values_{{c_idx}}: texture_2d<{{values_dtype}}>;
fn get_channel_{{stroke_or_fill_property}}_{{c_idx}}(label_index: u32) -> f32 {
    let dims = textureDimensions(channel_{{stroke_or_fill_property}}_values_{{c_idx}});
    let at = flat_texel_coord(label_index, dims.x);
    if (at.y >= dims.y) {
        return 0.0;
    }
    return f32(textureLoad(channel_{{stroke_or_fill_property}}_values_{{c_idx}}, at, 0).x);
}
