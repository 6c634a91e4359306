@group(0) @binding({{criteria_data_bidx}}) var {{criteria_data_var}}: texture_2d<{{criteria_data_dtype}}>;
fn {{criteria_fn_name}}(instance_index: u32) -> bool {
    // An element past the column reads 0, as every per-element getter of a label mask does.
    let dims = textureDimensions({{criteria_data_var}});
    let at = flat_texel_coord(instance_index, dims.x);
    var value = 0.0;
    if (at.y < dims.y) {
        value = f32(textureLoad({{criteria_data_var}}, at, 0).x);
    }
    return value {{criteria_op}} {{criteria_value}};
}
