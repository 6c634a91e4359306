fn {{criteria_fn_name}}(instance_index: u32) -> bool {
    return false;
}
