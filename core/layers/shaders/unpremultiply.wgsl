// Turns the premultiplied colour that the layers accumulated into straight alpha.

@group(0) @binding(0) var final_texture: texture_2d<f32>;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  // One triangle covering the whole target.
  var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  return vec4<f32>(corners[index], 0.0, 1.0);
}

@fragment
fn fs_main(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
  let texel = textureLoad(final_texture, vec2<i32>(position.xy), 0);
  if (texel.a > 0.0) {
    return vec4<f32>(texel.rgb / texel.a, texel.a);
  }
  return texel;
}
