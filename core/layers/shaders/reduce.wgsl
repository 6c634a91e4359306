// Reduces one column for two subsets in the same dispatch: the background (elements that pass the
// filtering predicate) and the foreground (those that also pass the selection predicate).
// `main_scalar` writes one record per workgroup; `main_histogram` adds its workgroup's counts into
// the shared bins. Element i of the column is texel (i mod width, i div width).

const MODE_MIN: u32 = 0u;
const MODE_MAX: u32 = 1u;
const MODE_SUM: u32 = 2u;
const MODE_EXTENT: u32 = 3u;
const MODE_HISTOGRAM: u32 = 4u;
const MODE_COUNT: u32 = 5u;
const MODE_MEAN: u32 = 6u;

const WORKGROUP_SIZE: u32 = 64u;
const MAX_HISTOGRAM_BINS: u32 = 256u;

struct ReduceUniforms {
    mode: u32,
    num_elements: u32,
    num_bins: u32,
    data_min: f32,
    data_max: f32,
    base_offset: u32,
}

@group(0) @binding(0) var<uniform> uniforms: ReduceUniforms;
@group(0) @binding(1) var input: texture_2d<{{input_dtype}}>;
@group(0) @binding(2) var<storage, read_write> output: array<f32>;
@group(0) @binding(3) var<storage, read_write> output_hist: array<atomic<u32>>;

{{flat_texel_coord}}

{{filtering_wgsl}}

{{selection_wgsl}}

fn read_input(index: u32) -> f32 {
    return f32(textureLoad(input, flat_texel_coord(index, textureDimensions(input).x), 0).x);
}

// A NaN element is no value: no reduction takes it, as on the CPU. Tested on the bits, since a
// comparison of NaN with itself may be folded away by the compiler.
fn is_no_value(v: f32) -> bool {
    return (bitcast<u32>(v) & 0x7fffffffu) > 0x7f800000u;
}

// Infinities rather than the largest finite floats: a workgroup in which nothing passes then
// answers (+inf, -inf), the extent of nothing, and infinite elements keep their value. Built at
// run time because a constant expression may not overflow.
fn positive_infinity() -> f32 {
    return bitcast<f32>(0x7f800000u | (uniforms.mode & 0u));
}

var<workgroup> bg_a: array<f32, WORKGROUP_SIZE>;
var<workgroup> bg_b: array<f32, WORKGROUP_SIZE>;
var<workgroup> fg_a: array<f32, WORKGROUP_SIZE>;
var<workgroup> fg_b: array<f32, WORKGROUP_SIZE>;

// The lane's values for a passing element `v`, or the mode's identities when it does not pass.
fn lane_a(v: f32, passes: bool) -> f32 {
    let mode = uniforms.mode;
    if (passes) {
        if (mode == MODE_COUNT) {
            return 1.0;
        }
        return v;
    }
    if (mode == MODE_MIN || mode == MODE_EXTENT) {
        return positive_infinity();
    }
    if (mode == MODE_MAX) {
        return -positive_infinity();
    }
    return 0.0;
}

fn lane_b(v: f32, passes: bool) -> f32 {
    let mode = uniforms.mode;
    if (mode == MODE_EXTENT) {
        return select(-positive_infinity(), v, passes);
    }
    if (mode == MODE_MEAN && passes) {
        return 1.0;
    }
    return 0.0;
}

fn combine_a(x: f32, y: f32) -> f32 {
    let mode = uniforms.mode;
    if (mode == MODE_MIN || mode == MODE_EXTENT) {
        return min(x, y);
    }
    if (mode == MODE_MAX) {
        return max(x, y);
    }
    return x + y;
}

fn combine_b(x: f32, y: f32) -> f32 {
    if (uniforms.mode == MODE_EXTENT) {
        return max(x, y);
    }
    return x + y;
}

@compute @workgroup_size(64, 1, 1)
fn main_scalar(
    @builtin(local_invocation_index) l: u32,
    @builtin(global_invocation_id) global_id: vec3<u32>,
    @builtin(workgroup_id) workgroup_id: vec3<u32>,
) {
    let g = global_id.x;
    let flat_index = uniforms.base_offset + g;
    let in_bounds = g < uniforms.num_elements;
    var is_background = false;
    var is_foreground = false;
    var v = 0.0;
    if (in_bounds && is_filtered_in(flat_index)) {
        v = read_input(flat_index);
        is_background = !is_no_value(v);
        is_foreground = is_background && is_selected_in(flat_index);
    }
    bg_a[l] = lane_a(v, is_background);
    bg_b[l] = lane_b(v, is_background);
    fg_a[l] = lane_a(v, is_foreground);
    fg_b[l] = lane_b(v, is_foreground);
    workgroupBarrier();

    for (var stride = WORKGROUP_SIZE / 2u; stride > 0u; stride = stride / 2u) {
        if (l < stride) {
            bg_a[l] = combine_a(bg_a[l], bg_a[l + stride]);
            bg_b[l] = combine_b(bg_b[l], bg_b[l + stride]);
            fg_a[l] = combine_a(fg_a[l], fg_a[l + stride]);
            fg_b[l] = combine_b(fg_b[l], fg_b[l + stride]);
        }
        workgroupBarrier();
    }

    if (l == 0u) {
        let w = workgroup_id.x;
        let mode = uniforms.mode;
        if (mode == MODE_EXTENT || mode == MODE_MEAN) {
            output[4u * w] = bg_a[0];
            output[4u * w + 1u] = bg_b[0];
            output[4u * w + 2u] = fg_a[0];
            output[4u * w + 3u] = fg_b[0];
        } else {
            output[2u * w] = bg_a[0];
            output[2u * w + 1u] = fg_a[0];
        }
    }
}

var<workgroup> bg_bins: array<atomic<u32>, MAX_HISTOGRAM_BINS>;
var<workgroup> fg_bins: array<atomic<u32>, MAX_HISTOGRAM_BINS>;

@compute @workgroup_size(64, 1, 1)
fn main_histogram(
    @builtin(local_invocation_index) l: u32,
    @builtin(global_invocation_id) global_id: vec3<u32>,
) {
    // Cleared here rather than trusted to the pipeline's zero-initialised workgroup memory, which
    // not every driver honours (leftovers of an earlier dispatch were seen counted as values).
    for (var bin = l; bin < MAX_HISTOGRAM_BINS; bin = bin + WORKGROUP_SIZE) {
        atomicStore(&bg_bins[bin], 0u);
        atomicStore(&fg_bins[bin], 0u);
    }
    workgroupBarrier();

    let g = global_id.x;
    let flat_index = uniforms.base_offset + g;
    // The host never asks for more bins than the workgroup arrays hold; the bound keeps every
    // index inside them whatever the device makes of a NaN.
    let num_bins = min(uniforms.num_bins, MAX_HISTOGRAM_BINS);
    var v = 0.0;
    var counted = false;
    if (g < uniforms.num_elements && num_bins > 0u && is_filtered_in(flat_index)) {
        v = read_input(flat_index);
        counted = !is_no_value(v);
    }
    if (counted) {
        let range = uniforms.data_max - uniforms.data_min;
        var bin = 0u;
        if (range > 0.0) {
            let t = (v - uniforms.data_min) / range * f32(num_bins);
            bin = min(u32(clamp(t, 0.0, f32(num_bins - 1u))), num_bins - 1u);
        }
        atomicAdd(&bg_bins[bin], 1u);
        if (is_selected_in(flat_index)) {
            atomicAdd(&fg_bins[bin], 1u);
        }
    }
    workgroupBarrier();

    for (var bin = l; bin < num_bins; bin = bin + WORKGROUP_SIZE) {
        let bg = atomicLoad(&bg_bins[bin]);
        if (bg != 0u) {
            atomicAdd(&output_hist[bin], bg);
        }
        let fg = atomicLoad(&fg_bins[bin]);
        if (fg != 0u) {
            atomicAdd(&output_hist[num_bins + bin], fg);
        }
    }
}
