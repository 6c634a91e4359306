// Jet: smoothstep-eased blend between neighbouring stops, maximum over the segments.
fn jet(x_0: f32) -> vec4<f32> {
    const e0 = 0.0;
    const e1 = 0.125;
    const e2 = 0.375;
    const e3 = 0.625;
    const e4 = 0.875;
    const e5 = 1.0;
    const c0 = vec4<f32>(0.0, 0.0, 0.5137254901960784, 1.0);
    const c1 = vec4<f32>(0.0, 0.23529411764705882, 0.6666666666666666, 1.0);
    const c2 = vec4<f32>(0.0196078431372549, 1.0, 1.0, 1.0);
    const c3 = vec4<f32>(1.0, 1.0, 0.0, 1.0);
    const c4 = vec4<f32>(0.9803921568627451, 0.0, 0.0, 1.0);
    const c5 = vec4<f32>(0.5019607843137255, 0.0, 0.0, 1.0);
    let w0 = smoothstep(e0, e1, x_0);
    let w1 = smoothstep(e1, e2, x_0);
    let w2 = smoothstep(e2, e3, x_0);
    let w3 = smoothstep(e3, e4, x_0);
    let w4 = smoothstep(e4, e5, x_0);
    return max(mix(c0, c1, w0) * step(e0, x_0) * step(x_0, e1), max(mix(c1, c2, w1) * step(e1, x_0) * step(x_0, e2), max(mix(c2, c3, w2) * step(e2, x_0) * step(x_0, e3), max(mix(c3, c4, w3) * step(e3, x_0) * step(x_0, e4), mix(c4, c5, w4) * step(e4, x_0) * step(x_0, e5)))));
}
