@group(0) @binding({{criteria_data_bidx}}) var {{criteria_data_var}}: texture_2d<{{criteria_data_dtype}}>;
fn {{criteria_fn_name}}(instance_index: u32) -> bool {
    // An element past the column reads 0, as every per-element getter of a label mask does.
    let dims = textureDimensions({{criteria_data_var}});
    let at = flat_texel_coord(instance_index, dims.x);
    var code = 0;
    if (at.y < dims.y) {
        code = i32(textureLoad({{criteria_data_var}}, at, 0).x);
    }
    var included = array<i32, {{criteria_included_len}}>({{criteria_included_codes}});
    for (var k = 0u; k < {{criteria_included_len}}u; k = k + 1u) {
        if (included[k] == code) {
            return true;
        }
    }
    return false;
}
