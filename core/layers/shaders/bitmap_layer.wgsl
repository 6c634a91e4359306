// A multi-channel image: one quad over the image's pixels. The fragment stage finds the image
// pixel under it, reads every channel through the strides of the data's axis order, windows each
// value and adds the channels' colours. Straight alpha; the pipeline blends into a premultiplied
// target.

struct Channel {
    window: vec2<f32>,
    color: vec3<f32>,
}

struct Uniforms {
{{view_uniforms}}
{{image_uniforms}}
    channels: array<Channel>,
}

// A storage buffer: the channel list has no fixed length.
@group(0) @binding(0) var<storage, read> u: Uniforms;
@group(0) @binding(1) var img_data: texture_2d<{{img_data_dtype}}>;

{{layer_library}}

{{image_quad}}

@fragment
fn fs_main(v_in: VSOut) -> @location(0) vec4<f32> {
    // A coordinate of exactly 1 stays on the last column or row.
    let texel = vec2<u32>(min(floor(v_in.tex_coord * u.img_size), u.img_size - vec2<f32>(1.0, 1.0)));
    let width = textureDimensions(img_data).x;
    var s = vec3<f32>(0.0, 0.0, 0.0);
    for (var c = 0u; c < u.num_channels; c = c + 1u) {
        let k = texel.y * u.y_stride + texel.x * u.x_stride + c * u.c_stride;
        let v = f32(textureLoad(img_data, flat_texel_coord(k, width), 0).x);
        let ch = u.channels[c];
        // The floor under the divisor turns an empty or inverted window into a step.
        let weight = clamp((v - ch.window.x) / max(0.0005, ch.window.y - ch.window.x), 0.0, 1.0);
        s = s + ch.color * weight;
    }
    // Not clamped here: the 8-bit target saturates overlapping channels.
    return vec4<f32>(s, u.opacity);
}
