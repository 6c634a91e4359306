    // The image's part of an image layer's record (`ImageUniforms` in image_grid.hpp), after the
    // view's: the image's size and offset in pixels, its opacity, the strides of its flat data,
    // the channel count and the unit of a label mask's outline widths.
    img_size: vec2<f32>,
    pixel_offset: vec2<f32>,
    opacity: f32,
    x_stride: u32,
    y_stride: u32,
    c_stride: u32,
    num_channels: u32,
    stroke_width_unit_mode: u32,
