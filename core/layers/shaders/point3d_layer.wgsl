// 3-D scatter points: one instance of a four-vertex strip per point. The vertex stage projects
// the point through the camera and a fixed perspective, then spreads the unit quad over a fixed
// number of output pixels whatever the depth; the fragment stage cuts the disc (anti-aliased
// over the derivative width) or keeps the whole square. No depth test: later points cover
// earlier ones. Colours leave straight alpha; the pipeline blends them into a premultiplied target.

struct Point3dLayerUniforms {
    layer_size: vec2<f32>,
    camera_view: mat4x4<f32>,
    point_radius: f32,
    point_shape_mode: u32,
    fill_color_mode: u32,
    fill_color: vec4<f32>,
    fill_color_reverse: u32,
    fill_color_domain: vec2<f32>,
}

@group(0) @binding(0) var<uniform> u: Point3dLayerUniforms;
@group(0) @binding(1) var x_coords: texture_2d<{{x_coords_dtype}}>;
@group(0) @binding(2) var y_coords: texture_2d<{{y_coords_dtype}}>;
@group(0) @binding(3) var z_coords: texture_2d<{{z_coords_dtype}}>;

{{flat_texel_coord}}

{{color_module}}

const FOV_Y: f32 = 0.785398;  // 45 degrees
const NEAR: f32 = 0.1;
const FAR: f32 = 100.0;

struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) corner: vec2<f32>,
    @location(1) @interpolate(flat) instance: u32,
}

fn perspective(aspect: f32) -> mat4x4<f32> {
    let f = 1.0 / tan(FOV_Y / 2.0);
    let nf = 1.0 / (NEAR - FAR);
    return mat4x4<f32>(
        vec4<f32>(f / aspect, 0.0, 0.0, 0.0),
        vec4<f32>(0.0, f, 0.0, 0.0),
        vec4<f32>(0.0, 0.0, (FAR + NEAR) * nf, -1.0),
        vec4<f32>(0.0, 0.0, 2.0 * FAR * NEAR * nf, 0.0));
}

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32,
           @builtin(instance_index) instance_index: u32) -> VertexOut {
    let i = instance_index;
    let x = f32(textureLoad(x_coords, flat_texel_coord(i, textureDimensions(x_coords).x), 0).x);
    let y = f32(textureLoad(y_coords, flat_texel_coord(i, textureDimensions(y_coords).x), 0).x);
    let z = f32(textureLoad(z_coords, flat_texel_coord(i, textureDimensions(z_coords).x), 0).x);

    let clip = perspective(u.layer_size.x / u.layer_size.y) * u.camera_view * vec4<f32>(x, y, z, 1.0);

    var corners = array<vec2<f32>, 4>(
        vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, 1.0));
    let corner = corners[vertex_index % 4u];
    let offset = corner * u.point_radius * vec2<f32>(2.0 / u.layer_size.x, 2.0 / u.layer_size.y);

    var out: VertexOut;
    // The offset is scaled by w so that the division by w leaves it in device units: a point keeps
    // its pixel size at every depth.
    out.position = vec4<f32>(clip.xy + offset * clip.w, clip.z, clip.w);
    out.corner = corner;
    out.instance = i;
    return out;
}

@fragment
fn fs_main(v: VertexOut) -> @location(0) vec4<f32> {
    var alpha = 1.0;
    if (u.point_shape_mode == 1u) {
        let dist = length(v.corner);
        let edge = fwidth(dist);
        alpha = 1.0 - smoothstep(1.0 - edge, 1.0 + edge, dist);
        if (alpha < 0.001) {
            discard;
        }
    }
    return vec4<f32>(get_fill_color(v.instance), alpha);
}
