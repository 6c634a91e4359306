// Greens: smoothstep-eased blend between neighbouring stops, maximum over the segments.
fn greens(x_0: f32) -> vec4<f32> {
    const e0 = 0.0;
    const e1 = 0.13;
    const e2 = 0.25;
    const e3 = 0.38;
    const e4 = 0.5;
    const e5 = 0.63;
    const e6 = 0.75;
    const e7 = 0.88;
    const e8 = 1.0;
    const c0 = vec4<f32>(0.9686274509803922, 0.9882352941176471, 0.9607843137254902, 1.0);
    const c1 = vec4<f32>(0.8980392156862745, 0.9607843137254902, 0.8784313725490196, 1.0);
    const c2 = vec4<f32>(0.7803921568627451, 0.9137254901960784, 0.7529411764705882, 1.0);
    const c3 = vec4<f32>(0.6313725490196078, 0.8509803921568627, 0.6078431372549019, 1.0);
    const c4 = vec4<f32>(0.4549019607843137, 0.7686274509803922, 0.4627450980392157, 1.0);
    const c5 = vec4<f32>(0.2549019607843137, 0.6705882352941176, 0.36470588235294116, 1.0);
    const c6 = vec4<f32>(0.13725490196078433, 0.5450980392156862, 0.27058823529411763, 1.0);
    const c7 = vec4<f32>(0.0, 0.42745098039215684, 0.17254901960784313, 1.0);
    const c8 = vec4<f32>(0.0, 0.26666666666666666, 0.10588235294117647, 1.0);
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
