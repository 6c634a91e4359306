#include "core/layers/triangulated_layer.hpp"

#include "core/layers/shape_gpu.hpp"
#include "core/numeric_data_texture.hpp"

namespace vorla {

void TriangulatedLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) const {
  const TriangulatedLayerParams& p = params_;
  if (p.vertices.empty()) return;  // no triangle: no GPU object is made
  // The column fits one data texture (its creation ends the call otherwise), so the count fits
  // 32 bits.
  const ShapeDraw draw{"triangulated_layer.wgsl", "Triangulated",
                       WGPUPrimitiveTopology_TriangleList,
                       static_cast<std::uint32_t>(p.vertices.size() / 2), 1};
  draw_shape(gpu, pass, view_, p, draw, [&](WGPUDevice device, WGPUQueue queue,
                                            gpu::BindSet& set) {
    // The corners and their element indices, each in its own element type.
    const DataTexture vertices =
        create_data_texture(p.vertices, device, queue, "Triangulated Vertices Texture");
    const DataTexture index = create_data_texture(p.vertex_color_index, device, queue,
                                                  "Triangulated Vertex Color Index Texture");
    set.texture(vertices.view, sample_type_of(vertices.kind), WGPUShaderStage_Vertex, 1);
    set.texture(index.view, sample_type_of(index.kind), WGPUShaderStage_Vertex, 2);
    ColumnTypes types;
    types.add("vertices", scalar_type_of(vertices.kind));
    types.add("vertex_color_index", scalar_type_of(index.kind));
    return types;
  });
}

}  // namespace vorla
