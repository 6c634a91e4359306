#pragma once
// The layer interface: every layer type, primitive, composite or store-backed, is used only
// through these seven operations, called in list order by the render and query operations.
#include <webgpu.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/render_types.hpp"
#include "platform/async/runtime.hpp"

namespace vorla {

struct GpuContext;
struct BrushParams;
namespace two {
class SvgContext;
}
using two::SvgContext;

// The call's open render pass. Its one colour target is the premultiplied RGBA8 "Final Render
// Texture" of the call, `target_width` x `target_height` pixels; layers clamp viewport and
// scissor to it and must not end the pass.
struct RenderPass {
  WGPURenderPassEncoder encoder = nullptr;
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
};

class PreparedAndDraw {
 public:
  virtual ~PreparedAndDraw() = default;

  // Loads and builds what the layer needs before it can draw or answer (`gpu` absent without a
  // GPU). Called once per call before any draw or query of the layer.
  virtual async::Task<PrepareResult> prepare(const GpuContext* gpu) = 0;
  virtual async::Task<void> draw_svg(SvgContext& svg) = 0;
  virtual async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) = 0;
  // Never called by the pipeline; no layer draws on the CPU.
  virtual async::Task<void> draw_cpu() { co_return; }

  virtual std::optional<LayerPickingResult> pick(float /*screen_x*/, float /*screen_y*/,
                                                 std::optional<DataCoord> /*data_coord*/) {
    return std::nullopt;
  }
  virtual std::optional<LayerBrushingResult> brush(
      const BrushParams& /*request*/, std::optional<std::vector<DataCoord>> /*data_vertices*/) {
    return std::nullopt;
  }
  virtual std::optional<LayerExtentResult> extent() { return std::nullopt; }
};

using LayerPtr = std::unique_ptr<PreparedAndDraw>;

}  // namespace vorla
