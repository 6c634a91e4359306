// A ready-made triangle list: vertex i is the model point (vertices[2i], vertices[2i + 1]) and
// carries the element index vertex_color_index[i], which picks its colour, opacity and criteria
// (the provoking vertex's index applies to the whole triangle). Edges are hard. Colours leave
// straight alpha; the pipeline blends them into a premultiplied target.

struct TriangulatedLayerUniforms {
{{view_uniforms}}
{{element_style_uniforms}}
}

@group(0) @binding(0) var<uniform> u: TriangulatedLayerUniforms;
@group(0) @binding(1) var vertices: texture_2d<{{vertices_dtype}}>;
@group(0) @binding(2) var vertex_color_index: texture_2d<{{vertex_color_index_dtype}}>;

{{layer_library}}

{{element_style}}

struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) @interpolate(flat) element: u32,
}

fn load_vertex_value(element: u32) -> f32 {
    return f32(textureLoad(vertices, flat_texel_coord(element, textureDimensions(vertices).x), 0).x);
}

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32) -> VertexOut {
    let i = vertex_index;
    let p = vec2<f32>(load_vertex_value(2u * i), load_vertex_value(2u * i + 1u));
    let element = u32(textureLoad(vertex_color_index,
                                  flat_texel_coord(i, textureDimensions(vertex_color_index).x), 0).x);
    let w = u.layer_size.x;
    let h = u.layer_size.y;
    let m = data_to_unit(w / h, u.aspect_ratio_mode, u.aspect_ratio_alignment_mode, u.camera_view);
    let o = u.model_matrix * vec4<f32>(p, 0.0, 1.0);
    var out: VertexOut;
    out.position = vec4<f32>(position_clip(o, m, u.data_unit_mode_x, u.data_unit_mode_y, w, h),
                             0.0, 1.0);
    out.element = element;
    return out;
}

@fragment
fn fs_main(v: VertexOut) -> @location(0) vec4<f32> {
    let k = v.element;
    if (!is_filtered_in(k)) {
        discard;
    }
    return fill_paint(k, is_selected_in(k));
}
