// Scatter points: a quad of four vertices and two triangles per point, POINTS_PER_INSTANCE points
// per instance; vertex 4k + c of an instance is corner c of its k-th point.
// A point's centre, extent, outline width and paints are the same for all its vertices and
// fragments. A large layer works them out once per point in a compute pass (cs_attributes), whose
// invocations the software rasteriser spreads over all its threads, while it shades vertices on
// one; the draw's vertex stage (vs_attributes) then only reads them. A small layer, for which
// one more pipeline would cost more than it saves, works them out per vertex (vs_main). Both
// paths run the same arithmetic, so the picture is the same. The fragment stage cuts the disc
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

const POINTS_PER_INSTANCE: u32 = {{points_per_instance}}u;

// What every vertex and fragment of a point needs: the centre and the quad's half extents in clip
// units, the fill and outline paints (straight colour, opacity), the radius and the outline width
// in pixels. A point the filter leaves out has all of them zero: its quad has no area.
// `PointAttributes` in point_layer.cpp gives its size in a storage array.
struct PointAttributes {
    center: vec2<f32>,
    size: vec2<f32>,
    fill: vec4<f32>,
    stroke: vec4<f32>,
    radius_px: f32,
    stroke_px: f32,
}

// Written by the compute pass and read by the draw after it: two views of each buffer, as the
// vertex stage may not bind storage it could write. A layer with more points than one binding
// spans spreads them over several arrays; store_attributes(i, a) and load_attributes(i) -> a
// find point i's.
{{attribute_arrays}}

struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) corner: vec2<f32>,
    @location(1) @interpolate(flat) radius_px: f32,
    @location(2) @interpolate(flat) stroke_px: f32,
    @location(3) @interpolate(flat) fill: vec4<f32>,
    @location(4) @interpolate(flat) stroke: vec4<f32>,
    @location(5) @interpolate(flat) instance: u32,
}

// A vertex of the draw after the attribute pass, which hands the fragment stage the point's index
// alone: the software rasteriser sets up and stores every output for each triangle, once per
// triangle, while the fragments read the point's attributes on all its threads.
struct QuadVertex {
    @builtin(position) position: vec4<f32>,
    @location(0) corner: vec2<f32>,
    @location(1) @interpolate(flat) instance: u32,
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

// Point i's place and extent, without its paints.
struct PlacedPoint {
    attributes: PointAttributes,
    selected: bool,
}

fn place_point(i: u32) -> PlacedPoint {
    var placed: PlacedPoint;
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

    placed.attributes.center = position_clip(p, t, u.data_unit_mode_x, u.data_unit_mode_y, w, h);
    placed.attributes.size = vec2<f32>(size_x.x, size_y.y);
    placed.attributes.radius_px = radius_px;
    placed.attributes.stroke_px = stroke_px;
    return placed;
}

fn point_attributes(i: u32) -> PointAttributes {
    if (!is_filtered_in(i)) {
        return PointAttributes();
    }
    let placed = place_point(i);
    var a = placed.attributes;
    // The colour getters may read textures and evaluate colormaps, which cost far less once per
    // point than once per fragment. Without an outline no fragment shows the stroke paint.
    a.fill = fill_paint(i, placed.selected);
    if (a.stroke_px > 0.0) {
        a.stroke = stroke_paint(i, placed.selected);
    }
    return a;
}

// Corner `vertex_index % 4` of point i's quad.
fn quad_vertex(a: PointAttributes, i: u32, vertex_index: u32) -> VertexOut {
    var corners = array<vec2<f32>, 4>(
        vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, 1.0));
    let corner = corners[vertex_index % 4u];
    var out: VertexOut;
    out.position =
        vec4<f32>(a.center.x + corner.x * a.size.x, a.center.y + corner.y * a.size.y, 0.0, 1.0);
    out.corner = corner;
    out.radius_px = a.radius_px;
    out.stroke_px = a.stroke_px;
    out.fill = a.fill;
    out.stroke = a.stroke;
    out.instance = i;
    return out;
}

// Every vertex on one spot: the quad has no area and yields no fragment (the last instance's
// spare quads).
fn no_quad() -> VertexOut {
    var out: VertexOut;
    out.position = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    return out;
}

// Points per compute workgroup (`kAttributeWorkgroupSize` in point_layer.cpp).
const ATTRIBUTE_WORKGROUP_SIZE: u32 = 64u;

@compute @workgroup_size(64)
fn cs_attributes(@builtin(global_invocation_id) id: vec3<u32>,
                 @builtin(num_workgroups) groups: vec3<u32>) {
    // A layer with more points than one dispatch has invocations takes several turns.
    let stride = groups.x * ATTRIBUTE_WORKGROUP_SIZE;
    for (var i = id.x; i < u.point_count; i += stride) {
        store_attributes(i, point_attributes(i));
    }
}

@vertex
fn vs_attributes(@builtin(vertex_index) vertex_index: u32,
                 @builtin(instance_index) instance_index: u32) -> QuadVertex {
    let i = instance_index * POINTS_PER_INSTANCE + vertex_index / 4u;
    var out: QuadVertex;
    if (i >= u.point_count) {
        out.position = vec4<f32>(0.0, 0.0, 0.0, 1.0);
        return out;
    }
    let a = load_attributes(i);
    let v = quad_vertex(a, i, vertex_index);
    out.position = v.position;
    out.corner = v.corner;
    out.instance = i;
    return out;
}

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32,
           @builtin(instance_index) instance_index: u32) -> VertexOut {
    let i = instance_index * POINTS_PER_INSTANCE + vertex_index / 4u;
    if (i >= u.point_count) {
        return no_quad();
    }
    return quad_vertex(point_attributes(i), i, vertex_index);
}

@vertex
fn vs_paints_per_fragment(@builtin(vertex_index) vertex_index: u32,
                          @builtin(instance_index) instance_index: u32) -> VertexOut {
    let i = instance_index * POINTS_PER_INSTANCE + vertex_index / 4u;
    if (i >= u.point_count) {
        return no_quad();
    }
    return quad_vertex(place_point(i).attributes, i, vertex_index);
}
// The disc or square of a point's fragment, in the fill or the outline paint; discards what lies
// outside the disc.
fn shade(corner: vec2<f32>, radius: f32, stroke_px: f32, fill: vec4<f32>, stroke: vec4<f32>)
    -> vec4<f32> {
    let inner = radius - stroke_px;

    var coverage = 1.0;
    var on_outline = false;
    if (u.point_shape_mode == 1u) {
        // Coverage is 1 up to 0.525 px inside the radius and reaches 0 at 0.475 px outside it.
        let d = length(corner) * radius;
        coverage = clamp(radius - d + 0.475, 0.0, 1.0);
        if (coverage < 0.001) {
            discard;
        }
        on_outline = stroke_px > 0.0 && d > inner;
    } else {
        // Squares have hard edges: the quad is the square.
        let ax = abs(corner.x) * radius;
        let ay = abs(corner.y) * radius;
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
    return shade(v.corner, v.radius_px, v.stroke_px, v.fill, v.stroke);
}

@fragment
fn fs_attributes(v: QuadVertex) -> @location(0) vec4<f32> {
    let a = load_attributes(v.instance);
    return shade(v.corner, a.radius_px, a.stroke_px, a.fill, a.stroke);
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
    return shade(v.corner, v.radius_px, v.stroke_px, fill_paint(i, sel), stroke);
}
