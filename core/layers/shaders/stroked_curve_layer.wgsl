// The outline of one curve: one instance of a 38-vertex strip per polyline segment B-C. The first
// 19 vertices fan around B (the join with the segment before, or a round cap where the polyline
// starts), the last 19 around C seen from the other side; the strip between the two halves is the
// segment's body. Joins are round. The curve is one element, index 0. The strips overlap, so they
// only mark the curve's pixels in a coverage mask (fs_coverage); one triangle over the plot area
// (vs_cover) then paints each marked pixel once (fs_main). Colours leave straight alpha; the
// pipeline blends them into a premultiplied target.

struct StrokedCurveLayerUniforms {
{{view_uniforms}}
{{element_style_uniforms}}
}

// A segment runs from point poly_start + local_b to the next; poly_start and poly_end bound its
// polyline, so the neighbours of the window never leave it.
struct SegmentEntry {
    poly_start: u32,
    poly_end: u32,
    local_b: u32,
}

@group(0) @binding(0) var<uniform> u: StrokedCurveLayerUniforms;
@group(0) @binding(1) var<storage, read> points: array<vec2<f32>>;
@group(0) @binding(2) var<storage, read> segments: array<SegmentEntry>;
// The pixels the strips cover, at the target's size.
@group(1) @binding(0) var coverage: texture_2d<f32>;

{{layer_library}}

{{element_style}}

const MAX_RES_F: f32 = 16.0;          // arc steps of a join or cap
const VERTS_PER_HALF: i32 = 19;
const VERTS_PER_INSTANCE: i32 = 38;
const INNER_CORNER: i32 = 17;         // MAX_RES_F + 1
const PI: f32 = 3.141592653589793;

struct VertexOut {
    @builtin(position) position: vec4<f32>,
}

// A model point in pixels of the plot area, (0, 0) at its lower-left corner.
fn point_px(i: i32, m: mat4x4<f32>) -> vec2<f32> {
    let p = points[u32(i)];
    let o = u.model_matrix * vec4<f32>(p, 0.0, 1.0);
    let clip = position_clip(o, m, u.data_unit_mode_x, u.data_unit_mode_y, u.layer_size.x,
                             u.layer_size.y);
    return (clip + vec2<f32>(1.0, 1.0)) * 0.5 * u.layer_size;
}

// The stroke width in pixels.
fn width_px(m: mat4x4<f32>) -> f32 {
    let w = stroke_width_of(0u, is_selected_in(0u));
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

fn unit_or_same(v: vec2<f32>) -> vec2<f32> {
    let l = length(v);
    if (l > 1e-6) {
        return v / l;
    }
    return v;
}

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32,
           @builtin(instance_index) instance_index: u32) -> VertexOut {
    let seg = segments[instance_index];
    let first = i32(seg.poly_start);
    let last = i32(seg.poly_end);
    let aspect = u.layer_size.x / u.layer_size.y;
    let m = data_to_unit(aspect, u.aspect_ratio_mode, u.aspect_ratio_alignment_mode, u.camera_view);

    // The window A, B, C, D around the segment B-C; A and D may lie outside the polyline.
    let ia = first + i32(seg.local_b) - 1;
    var a_valid = ia >= first;
    let d_valid = ia + 3 <= last;
    var a = point_px(clamp(ia, first, last), m);
    var b = point_px(clamp(ia + 1, first, last), m);
    var c = point_px(clamp(ia + 2, first, last), m);
    let d = point_px(clamp(ia + 3, first, last), m);

    let half = width_px(m) * 0.5;

    // The second half draws the C end as if the segment ran backwards.
    let v = i32(vertex_index);
    let mirrored = v >= VERTS_PER_HALF;
    var mirror_sign = 1.0;
    if (mirrored) {
        let tb = b;
        b = c;
        c = tb;
        a = d;
        a_valid = d_valid;
        mirror_sign = -1.0;
    }
    // Where the polyline ends, the incoming direction is the segment reversed: the join becomes
    // a half turn, the round cap.
    let cap = !a_valid;
    if (cap) {
        a = c;
    }

    let l_bc = length(c - b);
    let l_ab = length(b - a);
    let t_bc = unit_or_same(c - b);
    let t_ab = unit_or_same(b - a);
    let n_bc = vec2<f32>(-t_bc.y, t_bc.x);
    let n_ab = vec2<f32>(-t_ab.y, t_ab.x);
    let cos_b = clamp(dot(t_ab, t_bc), -1.0, 1.0);

    // Which side the join bulges to; a collinear join takes the mirror's side, a hairpin turns
    // about the segment's own direction instead of degenerating.
    var dir_b = -dot(t_bc, n_ab);
    let collinear = abs(dir_b) < 1e-4;
    let hairpin = collinear && cos_b < 0.0;
    if (collinear) {
        dir_b = -mirror_sign;
    } else {
        dir_b = sign(dir_b);
    }
    var miter = 0.5 * (n_ab + n_bc) * dir_b;
    if (hairpin) {
        miter = -t_bc;
    }

    var i = v;
    if (mirrored) {
        i = VERTS_PER_INSTANCE - v;
    }
    if (dir_b < 0.0) {
        i = i - 1;
    }
    if (mirrored) {
        i = i - 1;
    }
    i = max(i, 0);

    var x_basis = t_bc;
    var y_basis = n_bc * dir_b;
    var offset = vec2<f32>(0.0, 0.0);
    if (i == INNER_CORNER) {
        // The inner corner, pulled along the segment by the turn but never past either segment.
        let cross_ab = t_ab.x * t_bc.y - t_ab.y * t_bc.x;
        var k = 0.0;
        if (cos_b > -0.9999) {
            k = cross_ab / (1.0 + cos_b);
        }
        var limit = 1e9;
        if (half >= 1e-6) {
            limit = min(l_bc, l_ab) / max(half, 1e-6);
        }
        offset = vec2<f32>(min(abs(k), limit), -1.0);
    } else {
        let ml = length(miter);
        if (ml > 1e-6) {
            y_basis = miter / ml;
            x_basis = dir_b * vec2<f32>(y_basis.y, -y_basis.x);
        }
        if (i % 2 == 0) {
            // Arc points from one side of the join to the other; the odd ones are its centre.
            let t = clamp(f32(i), 0.0, MAX_RES_F) / MAX_RES_F;
            var factor = 1.0;
            if (cap) {
                factor = 2.0;
            }
            let theta = -0.5 * (acos(cos_b) * t - PI) * factor;
            offset = vec2<f32>(cos(theta), sin(theta));
        }
    }

    let px = b + half * (x_basis * offset.x + y_basis * offset.y);
    var out: VertexOut;
    out.position = vec4<f32>(px / u.layer_size * 2.0 - vec2<f32>(1.0, 1.0), 0.0, 1.0);
    return out;
}

@fragment
fn fs_coverage() -> @location(0) vec4<f32> {
    return vec4<f32>(1.0, 0.0, 0.0, 1.0);
}

// One triangle that holds the whole viewport: (-1, -1), (3, -1), (-1, 3).
@vertex
fn vs_cover(@builtin(vertex_index) vertex_index: u32) -> VertexOut {
    let corner = vec2<f32>(f32((vertex_index << 1u) & 2u), f32(vertex_index & 2u));
    var out: VertexOut;
    out.position = vec4<f32>(corner * 2.0 - vec2<f32>(1.0, 1.0), 0.0, 1.0);
    return out;
}

@fragment
fn fs_main(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    if (textureLoad(coverage, vec2<i32>(position.xy), 0).r < 0.5) {
        discard;
    }
    if (!is_filtered_in(0u)) {
        discard;
    }
    return stroke_paint(0u, is_selected_in(0u));
}
