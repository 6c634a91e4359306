// Viridis: smoothstep-eased blend between neighbouring stops, maximum over the segments.
fn viridis(x_0: f32) -> vec4<f32> {
    const e0 = 0.0;
    const e1 = 0.13;
    const e2 = 0.25;
    const e3 = 0.38;
    const e4 = 0.5;
    const e5 = 0.63;
    const e6 = 0.75;
    const e7 = 0.88;
    const e8 = 1.0;
    const c0 = vec4<f32>(0.26666666666666666, 0.00392156862745098, 0.32941176470588235, 1.0);
    const c1 = vec4<f32>(0.2784313725490196, 0.17254901960784313, 0.47843137254901963, 1.0);
    const c2 = vec4<f32>(0.23137254901960785, 0.3176470588235294, 0.5450980392156862, 1.0);
    const c3 = vec4<f32>(0.17254901960784313, 0.44313725490196076, 0.5568627450980392, 1.0);
    const c4 = vec4<f32>(0.12941176470588237, 0.5647058823529412, 0.5529411764705883, 1.0);
    const c5 = vec4<f32>(0.15294117647058825, 0.6784313725490196, 0.5058823529411764, 1.0);
    const c6 = vec4<f32>(0.3607843137254902, 0.7843137254901961, 0.38823529411764707, 1.0);
    const c7 = vec4<f32>(0.6666666666666666, 0.8627450980392157, 0.19607843137254902, 1.0);
    const c8 = vec4<f32>(0.9921568627450981, 0.9058823529411765, 0.1450980392156863, 1.0);
    let w0 = smoothstep(e0, e1, x_0);
    let w1 = smoothstep(e1, e2, x_0);
    let w2 = smoothstep(e2, e3, x_0);
    let w3 = smoothstep(e3, e4, x_0);
    let w4 = smoothstep(e4, e5, x_0);
    let w5 = smoothstep(e5, e6, x_0);
    let w6 = smoothstep(e6, e7, x_0);
    let w7 = smoothstep(e7, e8, x_0);
    return max(mix(c0, c1, w0) * step(e0, x_0) * step(x_0, e1), max(mix(c1, c2, w1) * step(e1, x_0) * step(x_0, e2), max(mix(c2, c3, w2) * step(e2, x_0) * step(x_0, e3), max(mix(c3, c4, w3) * step(e3, x_0) * step(x_0, e4), max(mix(c4, c5, w4) * step(e4, x_0) * step(x_0, e5), max(mix(c5, c6, w5) * step(e5, x_0) * step(x_0, e6), max(mix(c6, c7, w6) * step(e6, x_0) * step(x_0, e7), mix(c7, c8, w7) * step(e7, x_0) * step(x_0, e8))))))));
}
