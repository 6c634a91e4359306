// Label masks: one quad over the mask. For every screen pixel the fragment stage looks up each
// channel's label, decides whether the pixel lies in the object's outline band or its interior,
// resolves the channel's colour and opacity through the generated getters, and composites the
// channels in order with premultiplied alpha. Straight alpha out; the pipeline blends into a
// premultiplied target.

struct Channel {
    fill_color_mode: u32,
    fill_color_static: vec4<f32>,
    fill_color_reverse: u32,
    fill_color_domain: vec2<f32>,
    stroke_color_mode: u32,
    stroke_color_static: vec4<f32>,
    stroke_color_reverse: u32,
    stroke_color_domain: vec2<f32>,
    fill_opacity: f32,
    stroke_opacity: f32,
    stroke_width: f32,
    filled: u32,
    stroked: u32,
    background_fill_color: vec4<f32>,
    background_stroke_color: vec4<f32>,
    background_fill_opacity: f32,
    background_stroke_opacity: f32,
    background_stroke_width: f32,
    enable_background_fill_color: u32,
    enable_background_stroke_color: u32,
    enable_background_fill_opacity: u32,
    enable_background_stroke_opacity: u32,
    enable_background_stroke_width: u32,
}

struct Uniforms {
{{view_uniforms}}
{{image_uniforms}}
    channels: array<Channel>,
}

// A storage buffer: the channel list has no fixed length.
@group(0) @binding(0) var<storage, read> u: Uniforms;
@group(0) @binding(1) var mask_data: texture_2d<{{mask_data_dtype}}>;

{{layer_library}}

// The label of a channel at a mask texel. Integer texels keep their bits (a label past 2^31 reads
// negative: no object); float texels truncate toward zero.
fn bitmask_sample(channel: u32, texel: vec2<u32>) -> i32 {
    let index = texel.y * u.y_stride + texel.x * u.x_stride + channel * u.c_stride;
    let width = textureDimensions(mask_data).x;
    return i32(textureLoad(mask_data, flat_texel_coord(index, width), 0).x);
}

// Whether another label lies within `s` texels of the continuous position `p`. The test samples a
// square, so it reaches s * sqrt(2) along the diagonals; neighbours are clamped to the mask, so an
// object is not outlined along the mask's border.
fn bitmask_is_edge(channel: u32, p: vec2<f32>, raw: i32, width: f32, height: f32, s: f32) -> bool {
    let d = max(s, 0.0);
    let max_x = width - 1.0;
    let max_y = height - 1.0;
    var offsets = array<vec2<f32>, 8>(
        vec2<f32>(d, 0.0), vec2<f32>(-d, 0.0), vec2<f32>(0.0, d), vec2<f32>(0.0, -d),
        vec2<f32>(d, d), vec2<f32>(-d, d), vec2<f32>(d, -d), vec2<f32>(-d, -d));
    for (var k = 0u; k < 8u; k = k + 1u) {
        let n = p + offsets[k];
        let t = vec2<u32>(u32(clamp(floor(n.x), 0.0, max_x)), u32(clamp(floor(n.y), 0.0, max_y)));
        if (bitmask_sample(channel, t) != raw) {
            return true;
        }
    }
    return false;
}

// An outline width in mask texels, measured along the mask's y axis.
fn bitmask_stroke_width_texels(w: f32) -> f32 {
    // A direction: translations drop out.
    let t = u.model_matrix * vec4<f32>(1.0, 1.0, 0.0, 0.0);
    let world_per_texel = abs(t.y);
    if (u.stroke_width_unit_mode == UNITS_DATA) {
        if (world_per_texel == 0.0) {
            return 0.0;
        }
        return w / world_per_texel;
    }
    let h = u.layer_size.y;
    var pixels_per_texel = world_per_texel;
    if (u.data_unit_mode_y == UNITS_DATA) {
        let m = data_to_unit(u.layer_size.x / h, u.aspect_ratio_mode,
                             u.aspect_ratio_alignment_mode, u.camera_view);
        pixels_per_texel = abs((m * t).y) * h;
    } else if (u.data_unit_mode_y == UNITS_NORMALIZED) {
        pixels_per_texel = world_per_texel * h;
    }
    var pixels = w;
    if (u.stroke_width_unit_mode == UNITS_NORMALIZED) {
        pixels = w * h;
    }
    if (pixels_per_texel == 0.0) {
        return 0.0;
    }
    return pixels / pixels_per_texel;
}

{{colormap_functions}}
{{channel_functions}}
{{channel_dispatchers}}

{{image_quad}}

@fragment
fn fs_main(v_in: VSOut) -> @location(0) vec4<f32> {
    let pf = v_in.tex_coord * u.img_size;
    // A coordinate of exactly 1 stays on the last column or row.
    let px = vec2<u32>(min(floor(pf), u.img_size - vec2<f32>(1.0, 1.0)));
    var premultiplied = vec3<f32>(0.0, 0.0, 0.0);
    var a = 0.0;
    var drawn = false;
    for (var i = 0u; i < u.num_channels; i = i + 1u) {
        let ch = u.channels[i];
        if (ch.filled == 0u && ch.stroked == 0u) {
            continue;
        }
        let raw = bitmask_sample(i, px);
        if (raw <= 0) {
            continue;  // no object
        }
        let label_index = u32(raw - 1);
        if (!get_channel_is_filtered_in(i, label_index)) {
            continue;  // a filtered-out object is no object
        }
        let background = !get_channel_is_selected_in(i, label_index);
        var w = get_channel_stroke_width(i, label_index);
        if (background && ch.enable_background_stroke_width == 1u) {
            w = ch.background_stroke_width;
        }
        var colour: vec3<f32>;
        var alpha: f32;
        if (ch.stroked == 1u &&
            bitmask_is_edge(i, pf, raw, u.img_size.x, u.img_size.y, bitmask_stroke_width_texels(w))) {
            colour = get_channel_stroke_color(i, label_index);
            if (background && ch.enable_background_stroke_color == 1u) {
                colour = ch.background_stroke_color.rgb;
            }
            alpha = get_channel_stroke_opacity(i, label_index);
            if (background && ch.enable_background_stroke_opacity == 1u) {
                alpha = ch.background_stroke_opacity;
            }
        } else if (ch.filled == 1u) {
            colour = get_channel_fill_color(i, label_index);
            if (background && ch.enable_background_fill_color == 1u) {
                colour = ch.background_fill_color.rgb;
            }
            alpha = get_channel_fill_opacity(i, label_index);
            if (background && ch.enable_background_fill_opacity == 1u) {
                alpha = ch.background_fill_opacity;
            }
        } else {
            continue;  // a stroked, unfilled channel leaves interiors clear
        }
        // Opacities are fractions; NaN is none.
        alpha = select(0.0, min(alpha, 1.0), alpha > 0.0);
        // Premultiplied "over": a translucent channel over another keeps a shared colour.
        premultiplied = colour * alpha + premultiplied * (1.0 - alpha);
        a = alpha + a * (1.0 - alpha);
        drawn = true;
    }
    if (!drawn) {
        discard;
    }
    var rgb = vec3<f32>(0.0, 0.0, 0.0);
    if (a > 0.0) {
        rgb = premultiplied / a;
    }
    return vec4<f32>(rgb, a * u.opacity);
}
