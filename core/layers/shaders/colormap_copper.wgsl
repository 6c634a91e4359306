// Copper: smoothstep-eased blend between neighbouring stops, maximum over the segments.
fn copper(x_0: f32) -> vec4<f32> {
    const e0 = 0.0;
    const e1 = 0.804;
    const e2 = 1.0;
    const c0 = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    const c1 = vec4<f32>(1.0, 0.6274509803921569, 0.4, 1.0);
    const c2 = vec4<f32>(1.0, 0.7803921568627451, 0.4980392156862745, 1.0);
    let w0 = smoothstep(e0, e1, x_0);
    let w1 = smoothstep(e1, e2, x_0);
    return max(mix(c0, c1, w0) * step(e0, x_0) * step(x_0, e1), mix(c1, c2, w1) * step(e1, x_0) * step(x_0, e2));
}
