// Text: one instance of a four-vertex strip per glyph. Each glyph quad keeps its size in output
// pixels at every zoom: its anchor goes through the view like any position, its offset from the
// anchor is turned by the layer's rotation in pixel space. The fragment stage samples the glyph's
// coverage from the atlas (rasterised at twice the output size, filtered linearly) and gives
// straight alpha; the pipeline blends it into a premultiplied target.

struct TextLayerUniforms {
{{view_uniforms}}
    text_size: f32,
    text_size_unit_mode: u32,
    text_rotation: f32,
    fill_color_mode: u32,
    fill_color: vec4<f32>,
    fill_color_reverse: u32,
    fill_color_domain: vec2<f32>,
    background_fill_color: vec4<f32>,
    enable_background_fill_color: u32,
}

// Read from a storage buffer, not a uniform buffer: the software Vulkan driver specialises this
// vertex shader on the values of a uniform buffer at every draw, compiling a copy that it never
// frees (two memory mappings per draw, until a long session has none left). Same layout either way.
@group(0) @binding(0) var<storage, read> u: TextLayerUniforms;
@group(0) @binding(1) var glyph_tex: texture_2d<f32>;
@group(0) @binding(2) var glyph_sampler: sampler;

{{layer_library}}

{{color_module}}
{{filtering_module}}
{{selection_module}}

// Rotation about z by `angle_deg` clockwise on screen (y up): positive angles turn right.
fn rotate_z(angle_deg: f32) -> mat4x4<f32> {
    let a = -angle_deg * 3.14159265359 / 180.0;
    let c = cos(a);
    let s = sin(a);
    return mat4x4<f32>(
        vec4<f32>(c, s, 0.0, 0.0),
        vec4<f32>(-s, c, 0.0, 0.0),
        vec4<f32>(0.0, 0.0, 1.0, 0.0),
        vec4<f32>(0.0, 0.0, 0.0, 1.0));
}

struct GlyphInstance {
    @location(0) elem_pos: vec2<f32>,
    // Quad offset (x, y) of its lower-left corner from the anchor and its size, output pixels.
    @location(1) glyph_px: vec4<f32>,
    // Atlas rectangle (u0, v0, u1, v1), v0 at the bitmap's top row.
    @location(2) uv_rect: vec4<f32>,
    @location(3) elem_index: f32,
}

struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
    @location(1) @interpolate(flat) elem: u32,
}

@vertex
fn vs_main(@builtin(vertex_index) vi: u32, g: GlyphInstance) -> VertexOut {
    let size = u.layer_size;
    let q = u.model_matrix * vec4<f32>(g.elem_pos, 0.0, 1.0);

    // The anchor on the plot area's unit square (y up): pixels count from its lower-left corner.
    var anchor = q.xy / size;
    if (u.data_unit_mode_x == UNITS_NORMALIZED) {
        anchor.x = q.x;
    }
    if (u.data_unit_mode_y == UNITS_NORMALIZED) {
        anchor.y = q.y;
    }
    if (u.data_unit_mode_x == UNITS_DATA || u.data_unit_mode_y == UNITS_DATA) {
        let t = data_to_unit(size.x / size.y, u.aspect_ratio_mode, u.aspect_ratio_alignment_mode,
                             u.camera_view);
        let d = t * q;
        if (u.data_unit_mode_x == UNITS_DATA) {
            anchor.x = d.x;
        }
        if (u.data_unit_mode_y == UNITS_DATA) {
            anchor.y = d.y;
        }
    }

    let r = rotate_z(u.text_rotation);
    let half = g.glyph_px.zw * 0.5;
    let centre_px = (r * vec4<f32>(g.glyph_px.xy + half, 0.0, 0.0)).xy;
    let centre = 2.0 * (anchor + centre_px / size) - vec2<f32>(1.0, 1.0);

    var corners = array<vec2<f32>, 4>(
        vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, 1.0));
    let corner = corners[vi & 3u];
    let corner_px = (r * vec4<f32>(corner * half, 0.0, 0.0)).xy;

    let cx = f32(vi & 1u);
    let cy = f32((vi >> 1u) & 1u);
    var out: VertexOut;
    out.position = vec4<f32>(centre + corner_px * 2.0 / size, 0.0, 1.0);
    // The quad's bottom edge samples the bitmap's bottom row.
    out.uv = vec2<f32>(g.uv_rect.x + cx * (g.uv_rect.z - g.uv_rect.x),
                       g.uv_rect.w + cy * (g.uv_rect.y - g.uv_rect.w));
    out.elem = u32(g.elem_index);
    return out;
}

@fragment
fn fs_main(v: VertexOut) -> @location(0) vec4<f32> {
    // Sampled before any discard: implicit derivatives need uniform control flow.
    let a = textureSample(glyph_tex, glyph_sampler, v.uv).r;
    if (!is_filtered_in(v.elem)) {
        discard;
    }
    var color = get_fill_color(v.elem);
    if (!is_selected_in(v.elem) && u.enable_background_fill_color == 1u) {
        color = u.background_fill_color.rgb;
    }
    return vec4<f32>(color, a);
}
