// Fits the data space into the plot area. Modes: 1 contain, 2 cover, other ignore;
// alignments: 1 start, 2 end, other centre. Needs `scale` and `translate`.
fn get_aspect_ratio_mat(layer_aspect_ratio: f32, aspect_ratio_mode: u32, aspect_ratio_alignment_mode: u32) -> mat4x4<f32> {
    var sx = 1.0;
    var sy = 1.0;
    let r = layer_aspect_ratio;
    if (aspect_ratio_mode == 1u) {
        if (r > 1.0) {
            sx = 1.0 / r;
        } else if (r < 1.0) {
            sy = r;
        }
    } else if (aspect_ratio_mode == 2u) {
        if (r > 1.0) {
            sy = r;
        } else if (r < 1.0) {
            sx = 1.0 / r;
        }
    }
    var tx = 0.0;
    var ty = 0.0;
    if (aspect_ratio_alignment_mode == 1u) {
        tx = sx - 1.0;
        ty = sy - 1.0;
    } else if (aspect_ratio_alignment_mode == 2u) {
        tx = 1.0 - sx;
        ty = 1.0 - sy;
    }
    return translate(tx, ty, 0.0) * scale(sx, sy, 1.0);
}
