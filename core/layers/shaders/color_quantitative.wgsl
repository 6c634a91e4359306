// Quantitative: the value normalised by the domain, through a continuous colormap.
{{colormap_fn_source}}
@group(0) @binding({{fill_color_values_bidx}}) var fill_color_values: texture_2d<{{fill_color_values_dtype}}>;
fn get_fill_color(instance_index: u32) -> vec3<f32> {
    var x = f32(textureLoad(fill_color_values, flat_texel_coord(instance_index, textureDimensions(fill_color_values).x), 0).x);
    let lo = u.fill_color_domain.x;
    let hi = u.fill_color_domain.y;
    // A reversed domain maps the colormap reversed; only an empty span uses the floor.
    var span = hi - lo;
    if (abs(span) <= 1e-20) {
        span = 1e-20;
    }
    x = clamp((x - lo) / span, 0.0, 1.0);
    if (u.fill_color_reverse == 1u) {
        x = 1.0 - x;
    }
    return {{colormap_fn_name}}(x).rgb;
}
