// Line segments: one instance of a four-vertex strip per segment. The vertex stage extrudes the
// segment sideways by half its width on each side, the width measured perpendicular to the
// segment on screen whatever the camera does to its direction; the ends are butt and the edges
// hard. Colours leave straight alpha; the pipeline blends them into a premultiplied target.

struct LineLayerUniforms {
{{view_uniforms}}
{{element_style_uniforms}}
}

@group(0) @binding(0) var<uniform> u: LineLayerUniforms;
@group(0) @binding(1) var source_x_coords: texture_2d<{{source_x_coords_dtype}}>;
@group(0) @binding(2) var source_y_coords: texture_2d<{{source_y_coords_dtype}}>;
@group(0) @binding(3) var target_x_coords: texture_2d<{{target_x_coords_dtype}}>;
@group(0) @binding(4) var target_y_coords: texture_2d<{{target_y_coords_dtype}}>;

{{layer_library}}

{{element_style}}

struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) @interpolate(flat) instance: u32,
}

// The corner of the band around p0-p1 in clip space. `width` is the band's width in clip units of
// the plot height; `aspect` = W / H turns clip directions into screen proportions and back, so
// the band keeps its width in pixels whatever the segment's direction.
fn extrude_line(p0: vec2<f32>, p1: vec2<f32>, corner: vec2<f32>, width: f32, aspect: f32) -> vec2<f32> {
    var d = p1 - p0;
    d.y = d.y / aspect;
    d = normalize(d);
    let normal = vec2<f32>(-d.y, d.x);
    let e = vec2<f32>(normal.x / aspect, normal.y) * width * 0.5;
    let base = mix(p0, p1, (corner.x + 1.0) * 0.5);
    return base + corner.y * e;
}

fn read_coord_source_x(i: u32) -> f32 {
    return f32(textureLoad(source_x_coords, flat_texel_coord(i, textureDimensions(source_x_coords).x), 0).x);
}
fn read_coord_source_y(i: u32) -> f32 {
    return f32(textureLoad(source_y_coords, flat_texel_coord(i, textureDimensions(source_y_coords).x), 0).x);
}
fn read_coord_target_x(i: u32) -> f32 {
    return f32(textureLoad(target_x_coords, flat_texel_coord(i, textureDimensions(target_x_coords).x), 0).x);
}
fn read_coord_target_y(i: u32) -> f32 {
    return f32(textureLoad(target_y_coords, flat_texel_coord(i, textureDimensions(target_y_coords).x), 0).x);
}

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32,
           @builtin(instance_index) instance_index: u32) -> VertexOut {
    let i = instance_index;
    let w = u.layer_size.x;
    let h = u.layer_size.y;
    let aspect = w / h;

    let s = u.model_matrix * vec4<f32>(read_coord_source_x(i), read_coord_source_y(i), 0.0, 1.0);
    let t = u.model_matrix * vec4<f32>(read_coord_target_x(i), read_coord_target_y(i), 0.0, 1.0);

    let width = stroke_width_of(i, is_selected_in(i));

    var corners = array<vec2<f32>, 4>(
        vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, 1.0));
    let corner = corners[vertex_index % 4u];

    // Axes not in data units: plot pixels or fractions, no camera and no aspect fit.
    let ps = vec2<f32>(screen_clip(s.x, u.data_unit_mode_x, w), screen_clip(s.y, u.data_unit_mode_y, h));
    let pt = vec2<f32>(screen_clip(t.x, u.data_unit_mode_x, w), screen_clip(t.y, u.data_unit_mode_y, h));

    var l = 2.0 * width / h;
    if (u.stroke_width_unit_mode == UNITS_NORMALIZED) {
        l = 2.0 * width;
    }

    var clip = vec2<f32>(0.0, 0.0);
    if (u.data_unit_mode_x != UNITS_DATA && u.data_unit_mode_y != UNITS_DATA) {
        clip = extrude_line(ps, pt, corner, l, aspect);
    } else {
        let m = data_to_unit(aspect, u.aspect_ratio_mode, u.aspect_ratio_alignment_mode,
                             u.camera_view);
        var ds = 2.0 * (m * s).xy - vec2<f32>(1.0, 1.0);
        var dt = 2.0 * (m * t).xy - vec2<f32>(1.0, 1.0);
        if (u.data_unit_mode_x != UNITS_DATA) {
            ds.x = ps.x;
            dt.x = pt.x;
        }
        if (u.data_unit_mode_y != UNITS_DATA) {
            ds.y = ps.y;
            dt.y = pt.y;
        }
        if (u.stroke_width_unit_mode == UNITS_DATA) {
            // The on-screen height of `width` data units (a size: translations drop out).
            let q = m * (u.model_matrix * vec4<f32>(width, width, 0.0, 0.0));
            l = 2.0 * abs(q.y);
        }
        clip = extrude_line(ds, dt, corner, l, aspect);
    }

    var out: VertexOut;
    out.position = vec4<f32>(clip, 0.0, 1.0);
    out.instance = i;
    return out;
}

@fragment
fn fs_main(v: VertexOut) -> @location(0) vec4<f32> {
    let i = v.instance;
    if (!is_filtered_in(i)) {
        discard;
    }
    return stroke_paint(i, is_selected_in(i));
}
