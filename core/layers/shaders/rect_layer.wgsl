// Axis-aligned rectangles: one instance of a four-vertex strip per rectangle. The vertex stage
// widens the rectangle by half its outline on each side, so the outline is centred on the edge as
// an SVG stroke is; the fragment stage splits the quad into the interior and the outline band.
// Colours leave straight alpha; the pipeline blends them into a premultiplied target.

struct RectLayerUniforms {
{{view_uniforms}}
{{element_style_uniforms}}
}

@group(0) @binding(0) var<uniform> u: RectLayerUniforms;
@group(0) @binding(1) var position_x0_coords: texture_2d<{{position_x0_coords_dtype}}>;
@group(0) @binding(2) var position_y0_coords: texture_2d<{{position_y0_coords_dtype}}>;
@group(0) @binding(3) var position_x1_coords: texture_2d<{{position_x1_coords_dtype}}>;
@group(0) @binding(4) var position_y1_coords: texture_2d<{{position_y1_coords_dtype}}>;

{{layer_library}}

{{element_style}}

struct VSOut {
    @builtin(position) position: vec4<f32>,
    @location(0) quad_pos: vec2<f32>,
    @location(1) @interpolate(flat) instance_index: u32,
    @location(2) @interpolate(flat) rect_size_px: vec2<f32>,
    @location(3) @interpolate(flat) stroke_width_px: f32,
}

struct FSOut {
    @location(0) color: vec4<f32>,
}

// A rectangle's quad corner in clip space (xy) and its size in pixels before the outline (zw).
struct Spread {
    clip: vec2<f32>,
    size_px: vec2<f32>,
}

// Spreads the unit-space rectangle a-b around its centre by corner c, widened by half the outline
// `s` (pixels) on each side; an axis of zero extent is not widened.
fn spread(a: vec2<f32>, b: vec2<f32>, c: vec2<f32>, s: f32, w: f32, h: f32) -> Spread {
    let m = (a + b) * 0.5;
    let hx = (b.x - a.x) * 0.5;
    let hy = (b.y - a.y) * 0.5;
    let ex = hx + sign(hx) * s / (2.0 * w);
    let ey = hy + sign(hy) * s / (2.0 * h);
    let unit = vec2<f32>(m.x + ex * c.x, m.y + ey * c.y);
    var out: Spread;
    out.clip = 2.0 * unit - vec2<f32>(1.0, 1.0);
    out.size_px = vec2<f32>(abs(b.x - a.x) * w, abs(b.y - a.y) * h);
    return out;
}

// A coordinate not in data units, in unit space: pixels of the plot area or fractions of it.
fn screen_unit(value: f32, mode: u32, size: f32) -> f32 {
    if (mode == UNITS_NORMALIZED) {
        return value;
    }
    return value / size;
}

fn read_x0(i: u32) -> f32 {
    return f32(textureLoad(position_x0_coords, flat_texel_coord(i, textureDimensions(position_x0_coords).x), 0).x);
}
fn read_y0(i: u32) -> f32 {
    return f32(textureLoad(position_y0_coords, flat_texel_coord(i, textureDimensions(position_y0_coords).x), 0).x);
}
fn read_x1(i: u32) -> f32 {
    return f32(textureLoad(position_x1_coords, flat_texel_coord(i, textureDimensions(position_x1_coords).x), 0).x);
}
fn read_y1(i: u32) -> f32 {
    return f32(textureLoad(position_y1_coords, flat_texel_coord(i, textureDimensions(position_y1_coords).x), 0).x);
}

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32,
           @builtin(instance_index) instance_index: u32) -> VSOut {
    let i = instance_index;
    let w = u.layer_size.x;
    let h = u.layer_size.y;

    let p0 = u.model_matrix * vec4<f32>(read_x0(i), read_y0(i), 0.0, 1.0);
    let p1 = u.model_matrix * vec4<f32>(read_x1(i), read_y1(i), 0.0, 1.0);

    let width = stroke_width_of(i, is_selected_in(i));

    let m = data_to_unit(w / h, u.aspect_ratio_mode, u.aspect_ratio_alignment_mode, u.camera_view);

    var s = width;
    if (u.stroke_width_unit_mode == UNITS_DATA) {
        // The on-screen height of `width` data units (a size: translations drop out).
        let d = m * (u.model_matrix * vec4<f32>(width, width, 0.0, 0.0));
        s = abs(d.y) * h;
    } else if (u.stroke_width_unit_mode == UNITS_NORMALIZED) {
        s = width * h;
    }

    var corners = array<vec2<f32>, 4>(
        vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, 1.0));
    let c = corners[vertex_index & 3u];

    // Axes not in data units: plot pixels or fractions, no camera and no aspect fit.
    let screen = spread(
        vec2<f32>(screen_unit(p0.x, u.data_unit_mode_x, w), screen_unit(p0.y, u.data_unit_mode_y, h)),
        vec2<f32>(screen_unit(p1.x, u.data_unit_mode_x, w), screen_unit(p1.y, u.data_unit_mode_y, h)),
        c, s, w, h);
    var clip = screen.clip;
    var size_px = screen.size_px;
    if (u.data_unit_mode_x == UNITS_DATA || u.data_unit_mode_y == UNITS_DATA) {
        let data = spread((m * p0).xy, (m * p1).xy, c, s, w, h);
        if (u.data_unit_mode_x == UNITS_DATA) {
            clip.x = data.clip.x;
            size_px.x = data.size_px.x;
        }
        if (u.data_unit_mode_y == UNITS_DATA) {
            clip.y = data.clip.y;
            size_px.y = data.size_px.y;
        }
    }

    var out: VSOut;
    out.position = vec4<f32>(clip, 0.0, 1.0);
    out.quad_pos = (c + vec2<f32>(1.0, 1.0)) * 0.5;
    out.instance_index = i;
    out.rect_size_px = size_px;
    out.stroke_width_px = s;
    return out;
}

@fragment
fn fs_main(v: VSOut) -> FSOut {
    let i = v.instance_index;
    if (!is_filtered_in(i)) {
        discard;
    }
    let sel = is_selected_in(i);
    let s = v.stroke_width_px;
    // The outline's share of the widened quad on each axis.
    let fx = s / (v.rect_size_px.x + s);
    let fy = s / (v.rect_size_px.y + s);
    let q = v.quad_pos;
    // Without an outline every fragment is fill, also one whose centre lies exactly on the quad's
    // edge (a rectangle edge at a half pixel), where q is 0 and would fall in a band of no width.
    let interior = s <= 0.0 || (q.x > fx && q.x < 1.0 - fx && q.y > fy && q.y < 1.0 - fy);

    var out: FSOut;
    if (interior) {
        out.color = fill_paint(i, sel);
    } else {
        out.color = stroke_paint(i, sel);
    }
    return out;
}
