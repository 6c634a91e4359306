// Inferno: smoothstep-eased blend between neighbouring stops, maximum over the segments.
fn inferno(x_0: f32) -> vec4<f32> {
    const e0 = 0.0;
    const e1 = 0.13;
    const e2 = 0.25;
    const e3 = 0.38;
    const e4 = 0.5;
    const e5 = 0.63;
    const e6 = 0.75;
    const e7 = 0.88;
    const e8 = 1.0;
    const c0 = vec4<f32>(0.0, 0.0, 0.01568627450980392, 1.0);
    const c1 = vec4<f32>(0.12156862745098039, 0.047058823529411764, 0.2823529411764706, 1.0);
    const c2 = vec4<f32>(0.3333333333333333, 0.058823529411764705, 0.42745098039215684, 1.0);
    const c3 = vec4<f32>(0.5333333333333333, 0.13333333333333333, 0.41568627450980394, 1.0);
    const c4 = vec4<f32>(0.7294117647058823, 0.21176470588235294, 0.3333333333333333, 1.0);
    const c5 = vec4<f32>(0.8901960784313725, 0.34901960784313724, 0.2, 1.0);
    const c6 = vec4<f32>(0.9764705882352941, 0.5490196078431373, 0.0392156862745098, 1.0);
    const c7 = vec4<f32>(0.9764705882352941, 0.788235294117647, 0.19607843137254902, 1.0);
    const c8 = vec4<f32>(0.9882352941176471, 1.0, 0.6431372549019608, 1.0);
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
