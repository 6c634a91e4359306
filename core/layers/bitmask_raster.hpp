#pragma once
// A label mask rastered on the CPU by the rules of its fragment shader (bitmask_layer.wgsl): the
// SVG output's image, and the per-object reads that picks share. Everything here agrees with the
// GPU on purpose:
// - labels are read as the shader loads them: integer masks by the low 32 bits of each value as a
//   signed 32-bit number (exact, however large), float masks truncated toward zero within the
//   32-bit range; a label of 0 or below is no object;
// - a per-object value (colour, opacity, width, criteria value) of an object past its column's
//   end reads zero, as the getters do;
// - channels composite with premultiplied alpha and the pixel holds the straight colour.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/color_mode.hpp"
#include "core/layers/bitmask_layer.hpp"

namespace vorla {

// The label at flat index `index` of the mask.
std::int32_t mask_label(const NumericData& data, std::size_t index);

// One channel's per-object values on the CPU.
class ChannelObjects {
 public:
  explicit ChannelObjects(const BitmaskChannelSettings& settings);

  bool filtered_in(std::size_t object) const;
  bool selected(std::size_t object) const;
  Rgb8 fill_color(std::size_t object) const;
  Rgb8 stroke_color(std::size_t object) const;
  float fill_opacity(std::size_t object) const;
  float stroke_opacity(std::size_t object) const;

 private:
  // A colour mode with the twin that answers for objects past its columns.
  struct Color {
    std::optional<ColorMode> mode;
    std::optional<ColorMode> zero;
    std::size_t reach = 0;  // objects its columns cover
    std::array<float, 2> domain{0.0f, 1.0f};
    Rgb8 at(std::size_t object) const;
  };
  // Each criterion alone, with its zero twin.
  struct Criterion {
    CriteriaList alone;
    CriteriaList zero;
    std::size_t reach = 0;
  };
  static Color color(const std::optional<ColorMode>& mode);
  static std::vector<Criterion> criteria(const CriteriaList& list);
  static bool passes(const std::vector<Criterion>& list, std::size_t object);

  const BitmaskChannelSettings* settings_;
  Color fill_, stroke_;
  std::vector<Criterion> filtering_, selection_;
};

// A per-object column's value, zero past its end.
float object_value(const NumericData& column, std::size_t object);

// One channel's outline width in mask texels: one value for every object or one per object; a
// channel without outline has the single value 0. `background` replaces the width of unselected
// objects when the channel says so.
struct StrokeTexels {
  float single = 0.0f;
  std::optional<std::vector<float>> per_object;
  std::optional<float> background;

  float of(std::size_t object, bool selected) const;
  // Applies `f` to every value held.
  template <class F>
  void each(F f) {
    f(single);
    if (per_object) {
      for (float& t : *per_object) f(t);
    }
    if (background) f(*background);
  }
};

// The outline widths of every channel in texels: `unit_texels` is one width unit in texels (U).
std::vector<StrokeTexels> stroke_texels(const BitmaskLayerParams& params, float unit_texels);

// Snaps every width to whole screen pixels (at least one) at `pixels_per_texel` (P), and answers
// the supersampling factor: 1 unless snapped widths miss whole texels by more than half a screen
// pixel, then up to P, keeping the raster within 2^24 pixels. Widths then stay at least half an
// output pixel wide.
std::uint32_t snap_stroke_texels(std::vector<StrokeTexels>& texels, float pixels_per_texel,
                                 std::uint32_t width, std::uint32_t height);

// The mask as (factor x width) x (factor x height) RGBA pixels, top row first, straight alpha.
struct MaskRaster {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
MaskRaster raster_mask(const BitmaskLayerParams& params, std::span<const StrokeTexels> texels,
                       std::uint32_t factor);

}  // namespace vorla
