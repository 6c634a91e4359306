// The outline of element i as shown: its colour and opacity, and its width in the stroke unit, or
// the background ones for an element outside the selection when the layer enables them.
fn stroke_paint(i: u32, sel: bool) -> vec4<f32> {
    var color = get_stroke_color(i);
    if (!sel && u.enable_background_stroke_color == 1u) {
        color = u.background_stroke_color.rgb;
    }
    var opacity = get_stroke_opacity(i);
    if (!sel && u.enable_background_stroke_opacity == 1u) {
        opacity = u.background_stroke_opacity;
    }
    return vec4<f32>(color, opacity);
}

fn stroke_width_of(i: u32, sel: bool) -> f32 {
    var width = get_stroke_width(i);
    if (!sel && u.enable_background_stroke_width == 1u) {
        width = u.background_stroke_width;
    }
    return width;
}
