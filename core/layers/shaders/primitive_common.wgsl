// What the primitive layers' shaders share: the unit modes of their uniforms, the map from data
// space to the plot area's unit square, and the placement of positions in clip space.

const UNITS_PIXELS: u32 = 0u;
const UNITS_DATA: u32 = 1u;
const UNITS_NORMALIZED: u32 = 2u;

// Data space (after the model matrix) to the plot area's unit square: the camera inside the
// aspect-ratio fit, both acting on clip space. `aspect` = W / H.
fn data_to_unit(aspect: f32, aspect_ratio_mode: u32, alignment_mode: u32,
                camera_view: mat4x4<f32>) -> mat4x4<f32> {
    let a = get_aspect_ratio_mat(aspect, aspect_ratio_mode, alignment_mode);
    let unit_to_clip = translate(-1.0, -1.0, 0.0) * scale(2.0, 2.0, 1.0);
    let clip_to_unit = translate(0.5, 0.5, 0.0) * scale(0.5, 0.5, 1.0);
    return clip_to_unit * a * camera_view * unit_to_clip;
}

// A coordinate not in data units, in clip space: pixels of the plot area or fractions of it.
fn screen_clip(value: f32, mode: u32, size: f32) -> f32 {
    if (mode == UNITS_NORMALIZED) {
        return 2.0 * value - 1.0;
    }
    return 2.0 * (value / size) - 1.0;
}

// A position `p` (after the model matrix) in clip space: axes in data units through the
// data-to-unit map `m`, the others placed on the plot area (W x H pixels).
fn position_clip(p: vec4<f32>, m: mat4x4<f32>, mode_x: u32, mode_y: u32, w: f32,
                 h: f32) -> vec2<f32> {
    var c = vec2<f32>(0.0, 0.0);
    if (mode_x == UNITS_DATA || mode_y == UNITS_DATA) {
        let unit = m * p;
        c = 2.0 * unit.xy - vec2<f32>(1.0, 1.0);
    }
    if (mode_x != UNITS_DATA) {
        c.x = screen_clip(p.x, mode_x, w);
    }
    if (mode_y != UNITS_DATA) {
        c.y = screen_clip(p.y, mode_y, h);
    }
    return c;
}
