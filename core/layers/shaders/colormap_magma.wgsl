// Magma: smoothstep-eased blend between neighbouring stops, maximum over the segments.
fn magma(x_0: f32) -> vec4<f32> {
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
    const c1 = vec4<f32>(0.10980392156862745, 0.06274509803921569, 0.26666666666666666, 1.0);
    const c2 = vec4<f32>(0.30980392156862746, 0.07058823529411765, 0.4823529411764706, 1.0);
    const c3 = vec4<f32>(0.5058823529411764, 0.1450980392156863, 0.5058823529411764, 1.0);
    const c4 = vec4<f32>(0.7098039215686275, 0.21176470588235294, 0.47843137254901963, 1.0);
    const c5 = vec4<f32>(0.8980392156862745, 0.3137254901960784, 0.39215686274509803, 1.0);
    const c6 = vec4<f32>(0.984313725490196, 0.5294117647058824, 0.3803921568627451, 1.0);
    const c7 = vec4<f32>(0.996078431372549, 0.7607843137254902, 0.5294117647058824, 1.0);
    const c8 = vec4<f32>(0.9882352941176471, 0.9921568627450981, 0.7490196078431373, 1.0);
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
