// Reds: smoothstep-eased blend between neighbouring stops, maximum over the segments.
fn reds(x_0: f32) -> vec4<f32> {
    const e0 = 0.0;
    const e1 = 0.13;
    const e2 = 0.25;
    const e3 = 0.38;
    const e4 = 0.5;
    const e5 = 0.63;
    const e6 = 0.75;
    const e7 = 0.88;
    const e8 = 1.0;
    const c0 = vec4<f32>(1.0, 0.9607843137254902, 0.9411764705882353, 1.0);
    const c1 = vec4<f32>(0.996078431372549, 0.8784313725490196, 0.8235294117647058, 1.0);
    const c2 = vec4<f32>(0.9882352941176471, 0.7333333333333333, 0.6313725490196078, 1.0);
    const c3 = vec4<f32>(0.9882352941176471, 0.5725490196078431, 0.4470588235294118, 1.0);
    const c4 = vec4<f32>(0.984313725490196, 0.41568627450980394, 0.2901960784313726, 1.0);
    const c5 = vec4<f32>(0.9372549019607843, 0.23137254901960785, 0.17254901960784313, 1.0);
    const c6 = vec4<f32>(0.796078431372549, 0.09411764705882353, 0.11372549019607843, 1.0);
    const c7 = vec4<f32>(0.6470588235294118, 0.058823529411764705, 0.08235294117647059, 1.0);
    const c8 = vec4<f32>(0.403921568627451, 0.0, 0.050980392156862744, 1.0);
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
