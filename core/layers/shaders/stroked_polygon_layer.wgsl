// Polygon ring outlines: one instance of a four-vertex strip per ring edge. Each end of the edge
// sits on the miter corner it shares with the neighbouring edge of the ring (wrapping around), so
// the quads of a ring tile its outline without gaps or overlaps; the miter is limited to
// MITER_LIMIT half-widths. Ring k is element k. Colours leave straight alpha; the pipeline blends
// them into a premultiplied target.

struct StrokedPolygonUniforms {
{{view_uniforms}}
{{element_style_uniforms}}
}

// The edge from point ring_start + local_idx to the next point of its ring, whose points are
// ring_start ..= ring_end; poly_index is the ring's element index.
struct SegmentEntry {
    ring_start: u32,
    ring_end: u32,
    local_idx: u32,
    poly_index: u32,
}

@group(0) @binding(0) var<uniform> u: StrokedPolygonUniforms;
@group(0) @binding(1) var points: texture_2d<{{points_dtype}}>;
@group(0) @binding(2) var<storage, read> segments: array<SegmentEntry>;

{{layer_library}}

{{element_style}}

const MITER_LIMIT: f32 = 4.0;

struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) @interpolate(flat) poly_index: u32,
}

fn load_value(element: u32) -> f32 {
    return f32(textureLoad(points, flat_texel_coord(element, textureDimensions(points).x), 0).x);
}

fn load_point(idx: u32) -> vec2<f32> {
    return vec2<f32>(load_value(2u * idx), load_value(2u * idx + 1u));
}

// A model point in pixels of the plot area, (0, 0) at its lower-left corner.
fn project_to_px(p: vec2<f32>, m: mat4x4<f32>) -> vec2<f32> {
    let o = u.model_matrix * vec4<f32>(p, 0.0, 1.0);
    let clip = position_clip(o, m, u.data_unit_mode_x, u.data_unit_mode_y, u.layer_size.x,
                             u.layer_size.y);
    return (clip + vec2<f32>(1.0, 1.0)) * 0.5 * u.layer_size;
}

// The corner at `curr` on `side` (+1 left, -1 right of the direction of travel) where the edges
// prev-curr and curr-next meet. Edges shorter than half a pixel have no direction of their own:
// the other edge's normal serves, and with neither the corner is the point itself.
fn miter_corner_px(prev: vec2<f32>, curr: vec2<f32>, next: vec2<f32>, side: f32,
                   half: f32) -> vec2<f32> {
    let a = curr - prev;
    let b = next - curr;
    let la = length(a);
    let lb = length(b);
    if (la < 0.5 && lb < 0.5) {
        return curr;
    }
    if (la < 0.5) {
        return curr + side * vec2<f32>(-b.y, b.x) / lb * half;
    }
    if (lb < 0.5) {
        return curr + side * vec2<f32>(-a.y, a.x) / la * half;
    }
    let pa = vec2<f32>(-a.y, a.x) / la;
    let pb = vec2<f32>(-b.y, b.x) / lb;
    let s = pa + pb;
    if (length(s) < 1e-6) {
        // A 180-degree turn: the miter would be infinite.
        return curr + side * pb * half;
    }
    let m = s / length(s);
    let sin_half = dot(m, pb);
    let scale_factor = min(1.0 / max(sin_half, 1.0 / MITER_LIMIT), MITER_LIMIT);
    return curr + side * m * half * scale_factor;
}

// The stroke width of ring k in pixels.
fn width_px(k: u32, m: mat4x4<f32>) -> f32 {
    let w = stroke_width_of(k, is_selected_in(k));
    if (u.stroke_width_unit_mode == UNITS_DATA) {
        // The on-screen height of `w` data units: a size, so translations drop out.
        let q = m * (u.model_matrix * vec4<f32>(w, w, 0.0, 0.0));
        return abs(q.y) * u.layer_size.y;
    }
    if (u.stroke_width_unit_mode == UNITS_NORMALIZED) {
        return w * u.layer_size.y;
    }
    return w;
}

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32,
           @builtin(instance_index) instance_index: u32) -> VertexOut {
    let seg = segments[instance_index];
    let size = seg.ring_end - seg.ring_start + 1u;
    let aspect = u.layer_size.x / u.layer_size.y;
    let m = data_to_unit(aspect, u.aspect_ratio_mode, u.aspect_ratio_alignment_mode, u.camera_view);

    let prev = project_to_px(load_point(seg.ring_start + (seg.local_idx + size - 1u) % size), m);
    let src = project_to_px(load_point(seg.ring_start + seg.local_idx), m);
    let dst = project_to_px(load_point(seg.ring_start + (seg.local_idx + 1u) % size), m);
    let next = project_to_px(load_point(seg.ring_start + (seg.local_idx + 2u) % size), m);

    let half = width_px(seg.poly_index, m) * 0.5;

    // x = -1 is the source end, x = +1 the target end; y is the side.
    var corners = array<vec2<f32>, 4>(
        vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, 1.0));
    let corner = corners[vertex_index % 4u];
    var px = vec2<f32>(0.0, 0.0);
    if (corner.x < 0.0) {
        px = miter_corner_px(prev, src, dst, corner.y, half);
    } else {
        px = miter_corner_px(src, dst, next, corner.y, half);
    }

    var out: VertexOut;
    out.position = vec4<f32>(px / u.layer_size * 2.0 - vec2<f32>(1.0, 1.0), 0.0, 1.0);
    out.poly_index = seg.poly_index;
    return out;
}

@fragment
fn fs_main(v: VertexOut) -> @location(0) vec4<f32> {
    let k = v.poly_index;
    if (!is_filtered_in(k)) {
        discard;
    }
    return stroke_paint(k, is_selected_in(k));
}
