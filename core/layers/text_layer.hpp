#pragma once
// TextLayer: one short text per element, anchored at a position in data, pixel or normalized
// units, in one size, alignment, baseline, rotation and face for the whole layer, coloured,
// filtered and emphasised per element. Prepare lays the glyphs out into an atlas (memoised per
// worker thread); the GPU draws one textured quad per glyph; SVG gets real text naming its font;
// picks answer the nearest anchor. The chart layers build their labels through `create`.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cache.hpp"
#include "core/color_mode.hpp"
#include "core/emphasis_mode.hpp"
#include "core/layers/primitive_layer.hpp"
#include "core/layers/text_layout.hpp"
#include "core/numeric_data.hpp"
#include "core/render_traits.hpp"
#include "core/units.hpp"
#include "core/work_bounds.hpp"

namespace vorla {

// The texts of a layer, shared so that a caller hands over a list it keeps without copying it.
using SharedTexts = std::shared_ptr<const std::vector<std::string>>;

struct TextLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;
  UnitsMode data_unit_mode_x = UnitsMode::Data;
  UnitsMode data_unit_mode_y = UnitsMode::Data;
  float text_size = 12.0f;  // em size in output pixels, for every element
  // Checked against the data units only; glyphs are always sized in pixels.
  UnitsMode text_size_unit_mode = UnitsMode::Pixels;
  TextAlignMode text_align_mode = TextAlignMode::Start;
  TextBaselineMode text_baseline_mode = TextBaselineMode::Alphabetic;
  std::optional<float> text_rotation;  // degrees, clockwise on screen about each anchor
  std::optional<std::array<float, 16>> model_matrix;  // column by column; absent: identity
  std::optional<std::string> font_family;             // absent: the built-in default face
  FontWeight font_weight = FontWeight::Normal;
  FontStyle font_style = FontStyle::Normal;
  std::optional<ColorMode> fill_color;  // absent: black
  NumericData position_x;               // one value per text
  NumericData position_y;
  SharedTexts text_vec = std::make_shared<const std::vector<std::string>>();
  CriteriaList selection_criteria;
  CriteriaList filtering_criteria;
  std::optional<RgbTuple> background_fill_color;  // absent: (200, 200, 200)
  bool enable_background_fill_color = true;
};

}  // namespace vorla

template <>
struct vorla::read::Reader<vorla::SharedTexts> {
  template <class N>
  static SharedTexts read(const N& node) {
    return std::make_shared<const std::vector<std::string>>(
        read_node<std::vector<std::string>>(node));
  }
};

namespace vorla {

constexpr auto describe(read::Tag<TextLayerParams>) {
  using P = TextLayerParams;
  return read::record<P>(
      "TextLayerParams", read::defaulted("layer_id", &P::layer_id),
      read::defaulted("bounds", &P::bounds),
      read::defaulted("data_unit_mode_x", &P::data_unit_mode_x),
      read::defaulted("data_unit_mode_y", &P::data_unit_mode_y),
      read::defaulted("text_size", &P::text_size),
      read::defaulted("text_size_unit_mode", &P::text_size_unit_mode),
      read::defaulted("text_align_mode", &P::text_align_mode),
      read::defaulted("text_baseline_mode", &P::text_baseline_mode),
      read::defaulted("text_rotation", &P::text_rotation),
      read::defaulted("model_matrix", &P::model_matrix),
      read::defaulted("font_family", &P::font_family),
      read::defaulted("font_weight", &P::font_weight),
      read::defaulted("font_style", &P::font_style),
      read::defaulted("fill_color", &P::fill_color),
      read::defaulted("position_x", &P::position_x),
      read::defaulted("position_y", &P::position_y),
      read::defaulted("text_vec", &P::text_vec),
      read::defaulted("selection_criteria", &P::selection_criteria),
      read::defaulted("filtering_criteria", &P::filtering_criteria),
      read::defaulted("background_fill_color", &P::background_fill_color),
      read::defaulted("enable_background_fill_color", &P::enable_background_fill_color));
}

// The largest `text_size`: glyphs are rasterised at twice the size into a texture no larger than
// the device's default texture side (gpu::kDefaultMaxTextureSide, 8192 texels).
inline constexpr float kMaxTextSize = 4096.0f;

// The most glyph records one text layer draws: its instance buffer must fit the device's largest
// buffer (the WebGPU default every device here is created with).
inline constexpr std::uint64_t kMaxGlyphRecords =
    gpu::kDefaultMaxBufferSize / (text::kInstanceFloats * sizeof(float));

class TextLayer final : public PreparedAndDraw {
 public:
  // Checks, in this order, the size unit against the data units, the colour and every criterion
  // against the number of texts, the two position columns, and the size itself; the first broken
  // rule ends the call.
  static std::unique_ptr<TextLayer> create(ViewParams view, TextLayerParams params);

  const TextLayerParams& params() const { return params_; }
  // What the last prepare made (nothing before the first).
  const std::shared_ptr<const CachedInternalTextLayerData>& prepared() const { return prepared_; }

  // Answers 1 when the family's font was not ready yet (not available, or its fetch outlasted the
  // time-out): the layer then holds glyphs of the default face.
  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  // The nearest admitted anchor to a 2-D data point, for layers placed in data units only.
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  TextLayer(ViewParams view, TextLayerParams params)
      : view_(std::move(view)), params_(std::move(params)) {}

  ViewParams view_;
  TextLayerParams params_;
  std::shared_ptr<const CachedInternalTextLayerData> prepared_;
};

}  // namespace vorla
