// The fill of element i as shown: its colour and opacity, or the background ones for an element
// outside the selection when the layer enables them.
fn fill_paint(i: u32, sel: bool) -> vec4<f32> {
    var color = get_fill_color(i);
    if (!sel && u.enable_background_fill_color == 1u) {
        color = u.background_fill_color.rgb;
    }
    var opacity = get_fill_opacity(i);
    if (!sel && u.enable_background_fill_opacity == 1u) {
        opacity = u.background_fill_opacity;
    }
    return vec4<f32>(color, opacity);
}
