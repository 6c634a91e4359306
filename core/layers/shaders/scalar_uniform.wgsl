// One value for every element, from the uniform block.
fn $getter($index: u32) -> f32 {
    return u.$field;
}
