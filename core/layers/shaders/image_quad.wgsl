// One quad over an image's pixels, placed by the view and the model matrix; `tex_coord` runs from
// (0, 0) at the top-left corner to (1, 1) at the bottom-right.
struct VSOut {
    @builtin(position) position: vec4<f32>,
    @location(0) tex_coord: vec2<f32>,
}

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32) -> VSOut {
    // Corners bottom-left, bottom-right, top-left, top-right; the top edge samples the first
    // image row.
    var quad = array<vec2<f32>, 4>(
        vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 0.0), vec2<f32>(0.0, 1.0), vec2<f32>(1.0, 1.0));
    var tex_coords = array<vec2<f32>, 4>(
        vec2<f32>(0.0, 1.0), vec2<f32>(1.0, 1.0), vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 0.0));
    let q = quad[vertex_index % 4u];
    let w = u.layer_size.x;
    let h = u.layer_size.y;

    let p = u.model_matrix * vec4<f32>(q.x * u.img_size.x + u.pixel_offset.x,
                                       q.y * u.img_size.y + u.pixel_offset.y, 0.0, 1.0);

    let m = data_to_unit(w / h, u.aspect_ratio_mode, u.aspect_ratio_alignment_mode, u.camera_view);
    let c = position_clip(p, m, u.data_unit_mode_x, u.data_unit_mode_y, w, h);

    var out: VSOut;
    out.position = vec4<f32>(c, 0.0, 1.0);
    out.tex_coord = tex_coords[vertex_index % 4u];
    return out;
}
