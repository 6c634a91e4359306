    // The view's part of a layer's uniform record (`ViewUniforms` in primitive_layer.hpp): the
    // plot area's size in pixels, the camera, the data units of the two axes, the aspect-ratio fit
    // and the model matrix.
    layer_size: vec2<f32>,
    camera_view: mat4x4<f32>,
    data_unit_mode_x: u32,
    data_unit_mode_y: u32,
    aspect_ratio_mode: u32,
    aspect_ratio_alignment_mode: u32,
    model_matrix: mat4x4<f32>,
