// One column per colour component, each on the scale 0 to 255; objects past a column read 0.
@group(0) @binding({{r_bidx}}) var channel_{{stroke_or_fill_property}}_r_{{c_idx}}: texture_2d<{{r_dtype}}>;
@group(0) @binding({{g_bidx}}) var channel_{{stroke_or_fill_property}}_g_{{c_idx}}: texture_2d<{{g_dtype}}>;
@group(0) @binding({{b_bidx}}) var channel_{{stroke_or_fill_property}}_b_{{c_idx}}: texture_2d<{{b_dtype}}>;
fn get_channel_{{stroke_or_fill_property}}_{{c_idx}}(label_index: u32) -> vec3<f32> {
    var rgb = vec3<f32>(0.0, 0.0, 0.0);
    let r_dims = textureDimensions(channel_{{stroke_or_fill_property}}_r_{{c_idx}});
    let r_at = flat_texel_coord(label_index, r_dims.x);
    if (r_at.y < r_dims.y) {
        rgb.x = f32(textureLoad(channel_{{stroke_or_fill_property}}_r_{{c_idx}}, r_at, 0).x);
    }
    let g_dims = textureDimensions(channel_{{stroke_or_fill_property}}_g_{{c_idx}});
    let g_at = flat_texel_coord(label_index, g_dims.x);
    if (g_at.y < g_dims.y) {
        rgb.y = f32(textureLoad(channel_{{stroke_or_fill_property}}_g_{{c_idx}}, g_at, 0).x);
    }
    let b_dims = textureDimensions(channel_{{stroke_or_fill_property}}_b_{{c_idx}});
    let b_at = flat_texel_coord(label_index, b_dims.x);
    if (b_at.y < b_dims.y) {
        rgb.z = f32(textureLoad(channel_{{stroke_or_fill_property}}_b_{{c_idx}}, b_at, 0).x);
    }
    return rgb / 255.0;
}
