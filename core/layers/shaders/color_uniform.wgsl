// UniformRgb: one colour for every element, from the uniform block.
fn get_fill_color(instance_index: u32) -> vec3<f32> {
    return u.fill_color.rgb;
}
