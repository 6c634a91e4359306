#pragma once
// The layer interface: every layer type, primitive, composite or store-backed, is used only
// through these seven operations, called in list order by the render and query operations.
#include <webgpu.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/gpu/draw_objects.hpp"
#include "core/params.hpp"
#include "core/render_types.hpp"
#include "core/units.hpp"
#include "core/multiscale_utils.hpp"
#include "core/viewport.hpp"
#include "core/work_bounds.hpp"
#include "core/zarr.hpp"
#include "platform/async/runtime.hpp"

namespace vorla {

struct GpuContext;
namespace two {
class SvgContext;
}
using two::SvgContext;

// A rectangle of whole target pixels, columns [x0, x1) and rows [y0, y1), rows counted down from
// the top edge.
struct PixelRect {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PixelRect&) const = default;
};

// The call's open render pass. Its one colour target is the premultiplied RGBA8 "Final Render
// Texture" of the call, `target_width` x `target_height` pixels; layers clamp viewport and
// scissor to it and must not end the pass. What a layer's commands refer to goes to `objects`,
// which lives until the call's submission.
struct RenderPass {
  WGPURenderPassEncoder encoder = nullptr;
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
  gpu::DrawObjects objects;
  // When set, draws keep within the union of these rectangles as well as within their plot area,
  // so that a layer made of overlapping parts can paint each pixel from one part only. Honoured by
  // the primitive draw (`record_primitive_draw`), which the image and mask layers use.
  std::optional<std::vector<PixelRect>> clip;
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

// The call's store objects, by store name.
using StoreObjects = std::map<std::string, SharedStore>;

// The part of the request that layers need, with the call's store objects. Every layer keeps its
// own copy (`clone`).
struct ViewParams {
  std::string plot_id;
  std::optional<std::uint32_t> timeout;  // milliseconds
  std::optional<MarginParams> margins;   // built views always carry all four sides
  std::optional<std::map<std::string, ZarrStoreInfo>> stores;
  std::optional<StoreObjects> store_objects;
  std::optional<std::array<float, 16>> camera_view;  // column by column
  std::uint32_t width = 100;
  std::uint32_t height = 100;
  float device_pixel_ratio = 1.0f;
  bool wait_for_store_gets = true;
  bool cache_enabled = true;
  AspectRatioMode aspect_ratio_mode = AspectRatioMode::Contain;
  AspectRatioAlignmentMode aspect_ratio_alignment_mode = AspectRatioAlignmentMode::Center;
  // The call's work budget and the top-level layer this view's work counts for; shared by
  // clones, so that a composite layer's children count for it. Absent outside a call.
  std::shared_ptr<const WorkAccount> work;

  static ViewParams from_request(const RenderParams& request, std::optional<StoreObjects> store_objects);

  // A deep copy; store objects are shared, not copied.
  ViewParams clone() const { return *this; }

  // What positioning and unprojection read.
  ViewGeometry geometry() const {
    return ViewGeometry{width, height, margins, camera_view, device_pixel_ratio, aspect_ratio_mode,
                        aspect_ratio_alignment_mode};
  }

  // The store object for `name`: the call's own, else the process-wide one (created on first use
  // with this view's `wait_for_store_gets`, which it keeps).
  SharedStore get_store(const std::string& name) const;
};

// The geometry questions asked of a call's view.
inline std::array<float, 4> get_bounds(const ViewParams& view) { return get_bounds(view.geometry()); }
inline std::optional<DataCoord> unproject(const ViewParams& view,
                                          const std::optional<MarginParams>& margins, float x, float y) {
  return unproject(view.geometry(), margins, x, y);
}
inline std::size_t select_resolution_level(const ViewParams& view,
                                           std::span<const MultiscaleLevel> levels) {
  return select_resolution_level(view.geometry(), levels);
}
inline std::vector<VisibleTile> get_visible_tiles(const ViewParams& view, const MultiscaleLevel& level,
                                                  const glm::mat4& model) {
  return get_visible_tiles(view.geometry(), level, model);
}

// Which entry of the request's `stores` a store-backed layer means.
std::string resolve_store_name(const std::optional<std::string>& store_name, const ViewParams& view);

}  // namespace vorla
