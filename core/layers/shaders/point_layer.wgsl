// Scatter points: a quad of four vertices and two triangles per point, POINTS_PER_INSTANCE points
// per instance; vertex 4k + c of an instance is corner c of its k-th point.
// The vertex stage spreads the unit quad over the point's radius and (vs_main, fs_main) looks up
// the point's paints and filter once for its vertices; the fragment stage cuts the disc
// (anti-aliased over about one pixel) or keeps the whole square, and paints the outline band
// inward from the edge. A layer with more textures than one stage may see looks the paints and
// the filter up per fragment instead (vs_paints_per_fragment, fs_paints_per_fragment), which
// splits the textures between the stages.
// Colours leave straight alpha; the pipeline blends them into a premultiplied target.

struct PointLayerUniforms {
{{view_uniforms}}
    point_radius_unit_mode_x: u32,
    point_radius_unit_mode_y: u32,
    point_shape_mode: u32,
    point_count: u32,
{{element_style_uniforms}}
}

@group(0) @binding(0) var<uniform> u: PointLayerUniforms;
@group(0) @binding(1) var x_coords: texture_2d<{{x_coords_dtype}}>;
@group(0) @binding(2) var y_coords: texture_2d<{{y_coords_dtype}}>;

{{layer_library}}

{{element_style}}

// Points per instance of the draw (`kPointsPerInstance` in point_layer.cpp).
const POINTS_PER_INSTANCE: u32 = 16u;

struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) corner: vec2<f32>,
    @location(1) @interpolate(flat) radius_px: f32,
    @location(2) @interpolate(flat) stroke_px: f32,
    @location(3) @interpolate(flat) fill: vec4<f32>,
    @location(4) @interpolate(flat) stroke: vec4<f32>,
    @location(5) @interpolate(flat) instance: u32,
}

// A size along one axis in clip units (x, y) and in pixels (z). Data sizes go through the whole
// data-to-unit map T without its translation; normalized sizes are fractions of the plot height.
fn size_in_clip(value: f32, mode: u32, t: mat4x4<f32>, w: f32, h: f32) -> vec3<f32> {
    if (mode == UNITS_DATA) {
        let q = t * (u.model_matrix * vec4<f32>(value, value, 0.0, 0.0));
        return vec3<f32>(2.0 * abs(q.x), 2.0 * abs(q.y), (abs(q.x) * w + abs(q.y) * h) * 0.5);
    }
    if (mode == UNITS_NORMALIZED) {
        let px = value * h;
        return vec3<f32>(2.0 * px / w, 2.0 * px / h, px);
    }
    return vec3<f32>(2.0 * value / w, 2.0 * value / h, value);
}

// The quad's vertex of point i, without its paints; none past the last point (the last
// instance's spare quads).
struct PlacedVertex {
    out: VertexOut,
    selected: bool,
}

fn place_vertex(i: u32, vertex_index: u32) -> PlacedVertex {
    var placed: PlacedVertex;
    placed.out.instance = i;
    let w = u.layer_size.x;
    let h = u.layer_size.y;

    let x = f32(textureLoad(x_coords, flat_texel_coord(i, textureDimensions(x_coords).x), 0).x);
    let y = f32(textureLoad(y_coords, flat_texel_coord(i, textureDimensions(y_coords).x), 0).x);
    let p = u.model_matrix * vec4<f32>(x, y, 0.0, 1.0);
    let sel = is_selected_in(i);
    placed.selected = sel;

    var r = get_point_radius(i);
    if (!sel && u.enable_background_point_radius == 1u) {
        r = u.background_point_radius;
    }

    var corners = array<vec2<f32>, 4>(
        vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, 1.0));
    let corner = corners[vertex_index % 4u];

    let t = data_to_unit(w / h, u.aspect_ratio_mode, u.aspect_ratio_alignment_mode, u.camera_view);

    let size_x = size_in_clip(r, u.point_radius_unit_mode_x, t, w, h);
    let size_y = size_in_clip(r, u.point_radius_unit_mode_y, t, w, h);
    var radius_px = r;
    if (u.point_radius_unit_mode_x != UNITS_PIXELS) {
        radius_px = size_x.z;
    }
    if (u.point_radius_unit_mode_y != UNITS_PIXELS) {
        radius_px = size_y.z;
    }

    let s = stroke_width_of(i, sel);
    // The outline lies inside the point: it never enlarges the quad.
    let stroke_px = size_in_clip(s, u.stroke_width_unit_mode, t, w, h).z;

    let c = position_clip(p, t, u.data_unit_mode_x, u.data_unit_mode_y, w, h);

    placed.out.position =
        vec4<f32>(c.x + corner.x * size_x.x, c.y + corner.y * size_y.y, 0.0, 1.0);
    placed.out.corner = corner;
    placed.out.radius_px = radius_px;
    placed.out.stroke_px = stroke_px;
    return placed;
}

// Every vertex on one spot: the quad has no area and yields no fragment.
fn no_quad() -> VertexOut {
    var out: VertexOut;
    out.position = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    return out;
}

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32,
           @builtin(instance_index) instance_index: u32) -> VertexOut {
    let i = instance_index * POINTS_PER_INSTANCE + vertex_index / 4u;
    if (i >= u.point_count || !is_filtered_in(i)) {
        return no_quad();
    }
    let placed = place_vertex(i, vertex_index);
    var out = placed.out;
    // A point's paints are the same over all its fragments: the colour getters may read textures
    // and evaluate colormaps, which cost far less once per vertex than once per fragment.
    // Without an outline no fragment shows the stroke paint.
    out.fill = fill_paint(i, placed.selected);
    if (out.stroke_px > 0.0) {
        out.stroke = stroke_paint(i, placed.selected);
    }
    return out;
}

@vertex
fn vs_paints_per_fragment(@builtin(vertex_index) vertex_index: u32,
                          @builtin(instance_index) instance_index: u32) -> VertexOut {
    let i = instance_index * POINTS_PER_INSTANCE + vertex_index / 4u;
    if (i >= u.point_count) {
        return no_quad();
    }
    return place_vertex(i, vertex_index).out;
}

// The disc or square of a point's fragment, in the fill or the outline paint; discards what lies
// outside the disc.
fn shade(v: VertexOut, fill: vec4<f32>, stroke: vec4<f32>) -> vec4<f32> {
    let radius = v.radius_px;
    let stroke_px = v.stroke_px;
    let inner = radius - stroke_px;

    var coverage = 1.0;
    var on_outline = false;
    if (u.point_shape_mode == 1u) {
        // Coverage is 1 up to 0.525 px inside the radius and reaches 0 at 0.475 px outside it.
        let d = length(v.corner) * radius;
        coverage = clamp(radius - d + 0.475, 0.0, 1.0);
        if (coverage < 0.001) {
            discard;
        }
        on_outline = stroke_px > 0.0 && d > inner;
    } else {
        // Squares have hard edges: the quad is the square.
        let ax = abs(v.corner.x) * radius;
        let ay = abs(v.corner.y) * radius;
        on_outline = stroke_px > 0.0 && (ax > inner || ay > inner);
    }

    var paint = fill;
    if (on_outline) {
        paint = stroke;
    }
    return vec4<f32>(paint.rgb, coverage * paint.a);
}

@fragment
fn fs_main(v: VertexOut) -> @location(0) vec4<f32> {
    return shade(v, v.fill, v.stroke);
}

@fragment
fn fs_paints_per_fragment(v: VertexOut) -> @location(0) vec4<f32> {
    let i = v.instance;
    if (!is_filtered_in(i)) {
        discard;
    }
    let sel = is_selected_in(i);
    var stroke = vec4<f32>(0.0);
    if (v.stroke_px > 0.0) {
        stroke = stroke_paint(i, sel);
    }
    return shade(v, fill_paint(i, sel), stroke);
}
