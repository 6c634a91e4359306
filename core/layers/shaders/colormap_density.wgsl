// Density: smoothstep-eased blend between neighbouring stops, maximum over the segments.
fn density(x_0: f32) -> vec4<f32> {
    const e0 = 0.0;
    const e1 = 0.13;
    const e2 = 0.25;
    const e3 = 0.38;
    const e4 = 0.5;
    const e5 = 0.63;
    const e6 = 0.75;
    const e7 = 0.88;
    const e8 = 1.0;
    const c0 = vec4<f32>(0.21176470588235294, 0.054901960784313725, 0.1411764705882353, 1.0);
    const c1 = vec4<f32>(0.34901960784313724, 0.09019607843137255, 0.3137254901960784, 1.0);
    const c2 = vec4<f32>(0.43137254901960786, 0.17647058823529413, 0.5176470588235295, 1.0);
    const c3 = vec4<f32>(0.47058823529411764, 0.30196078431372547, 0.6980392156862745, 1.0);
    const c4 = vec4<f32>(0.47058823529411764, 0.44313725490196076, 0.8352941176470589, 1.0);
    const c5 = vec4<f32>(0.45098039215686275, 0.592156862745098, 0.8941176470588236, 1.0);
    const c6 = vec4<f32>(0.5254901960784314, 0.7254901960784313, 0.8901960784313725, 1.0);
    const c7 = vec4<f32>(0.6941176470588235, 0.8392156862745098, 0.8901960784313725, 1.0);
    const c8 = vec4<f32>(0.9019607843137255, 0.9450980392156862, 0.9450980392156862, 1.0);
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
