    // The point size of the element style (`PointSizeUniforms` in element_style.hpp).
    point_radius: f32,
    background_point_radius: f32,
    enable_background_point_radius: u32,
