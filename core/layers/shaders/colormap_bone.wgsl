// Bone: smoothstep-eased blend between neighbouring stops, maximum over the segments.
fn bone(x_0: f32) -> vec4<f32> {
    const e0 = 0.0;
    const e1 = 0.376;
    const e2 = 0.753;
    const e3 = 1.0;
    const c0 = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    const c1 = vec4<f32>(0.32941176470588235, 0.32941176470588235, 0.4549019607843137, 1.0);
    const c2 = vec4<f32>(0.6627450980392157, 0.7843137254901961, 0.7843137254901961, 1.0);
    const c3 = vec4<f32>(1.0, 1.0, 1.0, 1.0);
    let w0 = smoothstep(e0, e1, x_0);
    let w1 = smoothstep(e1, e2, x_0);
    let w2 = smoothstep(e2, e3, x_0);
    return max(mix(c0, c1, w0) * step(e0, x_0) * step(x_0, e1), max(mix(c1, c2, w1) * step(e1, x_0) * step(x_0, e2), mix(c2, c3, w2) * step(e2, x_0) * step(x_0, e3)));
}
