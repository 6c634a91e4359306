// A value per object, normalised by the channel's domain, through a continuous colormap. A
// reversed domain maps the colormap reversed; only an empty span uses the floor.
@group(0) @binding({{values_bidx}}) var channel_{{stroke_or_fill_property}}_values_{{c_idx}}: texture_2d<{{values_dtype}}>;
fn get_channel_{{stroke_or_fill_property}}_{{c_idx}}(label_index: u32) -> vec3<f32> {
    let dims = textureDimensions(channel_{{stroke_or_fill_property}}_values_{{c_idx}});
    let at = flat_texel_coord(label_index, dims.x);
    var x = 0.0;
    if (at.y < dims.y) {
        x = f32(textureLoad(channel_{{stroke_or_fill_property}}_values_{{c_idx}}, at, 0).x);
    }
    let domain = u.channels[{{c_idx}}].{{stroke_or_fill_property}}_domain;
    var span = domain.y - domain.x;
    if (abs(span) <= 1e-20) {
        span = 1e-20;
    }
    x = clamp((x - domain.x) / span, 0.0, 1.0);
    if (u.channels[{{c_idx}}].{{stroke_or_fill_property}}_reverse == 1u) {
        x = 1.0 - x;
    }
    return {{colormap_fn_name}}(x).rgb;
}
