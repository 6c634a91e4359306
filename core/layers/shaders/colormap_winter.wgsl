// Winter: smoothstep-eased blend between neighbouring stops, maximum over the segments.
fn winter(x_0: f32) -> vec4<f32> {
    const e0 = 0.0;
    const e1 = 1.0;
    const c0 = vec4<f32>(0.0, 0.0, 1.0, 1.0);
    const c1 = vec4<f32>(0.0, 1.0, 0.5019607843137255, 1.0);
    let w0 = smoothstep(e0, e1, x_0);
    return mix(c0, c1, w0) * step(e0, x_0) * step(x_0, e1);
}
