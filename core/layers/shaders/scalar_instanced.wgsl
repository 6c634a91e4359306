// One value per element.
@group(0) @binding({{$data_bidx}}) var $data: texture_2d<{{$data_dtype}}>;
fn $getter($index: u32) -> f32 {
    return f32(textureLoad($data, flat_texel_coord($index, textureDimensions($data).x), 0).x);
}
