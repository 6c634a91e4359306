/*
 * Turns a label mask into RGBA pixels on the CPU. Outline widths are first converted to texels,
 * then snapped to screen pixels together with the choice of a raster factor, and the pixel loop
 * consumes both, so these steps must run in that order on the same vector. Per-object colours,
 * opacities, filters and selections come from one `ChannelObjects` per channel, built before the
 * loop. Value columns may be shorter than the number of objects: past its end, a column is read as
 * if it held zero. Drawing and picking share one label conversion and therefore agree on which
 * object a texel belongs to.
 */
#include "core/layers/bitmask_raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/emphasis_mode.hpp"
#include "core/layers/element_style.hpp"
#include "core/scalar_mode.hpp"
#include "core/shading_text.hpp"
#include "platform/failure.hpp"

namespace vorla {

namespace {

// The label of one stored value, as the shader's i32 conversion of its texel sees it.
template <class T>
std::int32_t label_of(T v) {
  // An unsigned 32-bit 4294967295 becomes -1 and so counts as no object, while a 64-bit 4294967299
  // keeps only its low bits and becomes label 3.
  if constexpr (std::is_integral_v<T>) {
    // The texel keeps the low 32 bits; the shader reads them as a signed number.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  } else {
    // 64-bit floats reach the texture as 32-bit floats.
    const double f = static_cast<float>(v);
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so these cases
    // are settled before the cast. The limits are compared in double, where 2147483647 is exact.
    // In range, 2.9 gives label 2 and -0.5 gives 0.
    if (std::isnan(f)) return 0;
    if (f >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (f <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(f);  // toward zero
  }
}

// Keeps the column's element type, so a stand-alone zero goes through the same typed evaluation as
// a real value would.
NumericData zero_like(const NumericData& column, std::size_t n) {
  return column.visit([n](auto span) {
    using T = std::remove_cv_t<typename decltype(span)::element_type>;
    return NumericData(std::vector<T>(n, T{}));
  });
}

// Reach for modes without a tracked column; the comparison `object < reach` then holds for every
// object a label can name.
constexpr std::size_t kEverything = std::numeric_limits<std::size_t>::max();

// Halves round away from zero, so 0.5 becomes 127.5 and then 128. Values above 1 saturate at 255.
std::uint8_t unit_to_byte(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  return static_cast<std::uint8_t>(std::round(std::min(v, 1.0f) * 255.0f));
}

Rgb8 background_rgb(const std::optional<RgbTuple>& colour) {
  if (!colour) return {200, 200, 200};
  return {(*colour)[0], (*colour)[1], (*colour)[2]};
}

// An opacity as the compositing takes it: a fraction, NaN none.
float fraction(float alpha) { return alpha > 0.0f ? std::min(alpha, 1.0f) : 0.0f; }

}  // namespace

// Checks the index and throws when it is past the end, unlike the raster loop, which reads its
// span directly.
std::int32_t mask_label(const NumericData& data, std::size_t index) {
  if (index >= data.size()) throw_index_out_of_bounds(data.size(), index);
  return data.visit([index](auto span) { return label_of(span[index]); });
}

float object_value(const NumericData& column, std::size_t object) {
  return object < column.size() ? column.get_f32(object) : 0.0f;
}

// ---- Per-object values ---------------------------------------------------------------------------

ChannelObjects::ChannelObjects(const BitmaskChannelSettings& settings)
    : settings_(&settings),
      fill_(color(settings.fill_color)),
      stroke_(color(settings.stroke_color)),
      filtering_(criteria(settings.filtering_criteria)),
      selection_(criteria(settings.selection_criteria)) {}

// Prepares two versions of a colour mode: the original, and a copy whose column is a single zero
// for objects past the column's end. The domain is computed from the original column, so that zero
// is coloured on the same scale as the real values. With three values, object 2 reads its own and
// object 5 takes the zero's colour.
ChannelObjects::Color ChannelObjects::color(const std::optional<ColorMode>& mode) {
  Color out;
  out.mode = mode;
  out.domain = color_domain(mode);
  out.reach = kEverything;
  if (!mode) return out;
  out.zero = mode;
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, CategoricalParams>) {
          out.reach = m.codes.size();
          m.codes = zero_like(m.codes, 1);
        } else if constexpr (std::is_same_v<M, CategoricalCustomParams> ||
                             std::is_same_v<M, QuantitativeParams>) {
          out.reach = m.values.size();
          m.values = zero_like(m.values, 1);
        }
      },
      out.zero->kind);
  return out;
}

// If the red column has 10 entries and the green one 5, object 7 keeps its red and gets green 0.
Rgb8 ChannelObjects::Color::at(std::size_t object) const {
  // Component columns end independently, as each getter reads its own texture.
  if (mode) {
    if (const auto* m = std::get_if<InstancedRgbParams>(&mode->kind)) {
      return {unit_to_byte(object_value(m->r_values, object) / 255.0f),
              unit_to_byte(object_value(m->g_values, object) / 255.0f),
              unit_to_byte(object_value(m->b_values, object) / 255.0f)};
    }
    if (const auto* m = std::get_if<InstancedRgbInterleavedParams>(&mode->kind)) {
      Rgb8 out{};
      for (std::size_t k = 0; k < 3; ++k) {
        // Object 2 reads elements 6, 7 and 8. Each is tested against the column's end separately,
        // so a column cut off inside a triple still gives its leading components.
        out[k] = unit_to_byte(object_value(m->rgb_values, 3 * object + k) / 255.0f);
      }
      return out;
    }
  }
  return object < reach ? cpu_fill_color(mode, object, domain) : cpu_fill_color(zero, 0, domain);
}

// Wraps each criterion in a list of its own, next to a copy holding a single zero, because the
// columns may differ in length and each needs its own fallback.
std::vector<ChannelObjects::Criterion> ChannelObjects::criteria(const CriteriaList& list) {
  std::vector<Criterion> out;
  for (const auto& c : list) {
    Criterion entry;
    entry.alone = {c};
    entry.zero = {c};
    std::visit(
        [&](auto& params) {
          using C = std::decay_t<decltype(params)>;
          if constexpr (std::is_same_v<C, CategoricalCriteriaParams>) {
            entry.reach = params.codes.size();
            params.codes = zero_like(params.codes, 1);
          } else {
            entry.reach = params.values.size();
            params.values = zero_like(params.values, 1);
          }
        },
        entry.zero[0].kind);
    out.push_back(std::move(entry));
  }
  return out;
}

// Criteria combine as a logical AND, and an empty list lets every object through. With columns of
// 10 and 4 entries, object 6 is judged by its own value in the first and by zero in the second.
bool ChannelObjects::passes(const std::vector<Criterion>& list, std::size_t object) {
  for (const auto& c : list) {
    const bool in = object < c.reach ? cpu_is_included(c.alone, object)
                                     : cpu_is_included(c.zero, 0);
    if (!in) return false;
  }
  return true;
}

bool ChannelObjects::filtered_in(std::size_t object) const { return passes(filtering_, object); }
// Without selection criteria every object is selected, so background styling applies to none.
bool ChannelObjects::selected(std::size_t object) const { return passes(selection_, object); }
Rgb8 ChannelObjects::fill_color(std::size_t object) const { return fill_.at(object); }
Rgb8 ChannelObjects::stroke_color(std::size_t object) const { return stroke_.at(object); }

namespace {

// An absent mode is opaque, but an object beyond a per-object column gets opacity 0. Values are
// returned unclamped; the raster limits them before blending.
float opacity_of(const std::optional<OpacityMode>& mode, std::size_t object) {
  if (!mode) return 1.0f;
  if (const auto* u = std::get_if<UniformOpacity>(&mode->kind)) return u->value;
  return object_value(std::get<InstancedOpacityParams>(mode->kind).values, object);
}

}  // namespace

float ChannelObjects::fill_opacity(std::size_t object) const {
  return opacity_of(settings_->fill_opacity, object);
}
float ChannelObjects::stroke_opacity(std::size_t object) const {
  return opacity_of(settings_->stroke_opacity, object);
}

// ---- Outline widths ------------------------------------------------------------------------------

float StrokeTexels::of(std::size_t object, bool selected) const {
  // The background width wins even for objects with their own entry. Without it, an object past
  // the end of the per-object widths gets 0, which means no outline.
  if (!selected && background) return *background;
  if (per_object) return object < per_object->size() ? (*per_object)[object] : 0.0f;
  return single;
}

// Returns one entry per channel, stroked or not, because the raster looks widths up by channel
// index.
std::vector<StrokeTexels> stroke_texels(const BitmaskLayerParams& params, float unit_texels) {
  std::vector<StrokeTexels> out;
  for (const auto& s : params.channel_settings) {
    StrokeTexels t;
    if (s.stroked) {
      // This default survives when the width mode is absent, making the outline one unit wide.
      t.single = unit_texels;
      if (s.stroke_width) {
        if (const auto* u = std::get_if<UniformSize>(&s.stroke_width->kind)) {
          t.single = u->value * unit_texels;
        } else {
          const NumericData& column = std::get<InstancedSizeParams>(s.stroke_width->kind).values;
          std::vector<float> widths(column.size());
          for (std::size_t j = 0; j < widths.size(); ++j) {
            widths[j] = column.get_f32(j) * unit_texels;
          }
          t.per_object = std::move(widths);
        }
      }
      // Background objects take their own width, as on the GPU.
      if (s.enable_background_stroke_width && s.background_stroke_width) {
        t.background = *s.background_stroke_width * unit_texels;
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Rounds each positive width to whole screen pixels, at least one, and stores it back in texels.
// It then returns how many raster pixels to spend per texel side: 1 unless whole texels would miss
// a snapped width by more than about half a screen pixel.
std::uint32_t snap_stroke_texels(std::vector<StrokeTexels>& texels, float pixels_per_texel,
                                 std::uint32_t width, std::uint32_t height) {
  const float p = pixels_per_texel;
  const bool scaled = std::isfinite(p) && p != 0.0f;
  bool any_positive = false;
  double worst = 0.0;  // how far a snapped width misses whole texels, in screen pixels
  for (auto& channel : texels) {
    channel.each([&](float& t) {
      // The negated comparison also catches NaN, so unusable widths all become 0 and are ignored
      // from here on.
      if (!(t > 0.0f) || !std::isfinite(t)) {
        t = 0.0f;
        return;
      }
      // At 4 pixels per texel, a width of 0.3 texels is 1.2 pixels, rounds to 1 and is stored as
      // 0.25 texels.
      if (scaled) t = std::max(std::round(t * p), 1.0f) / p;
      any_positive = true;
      // Measures the error if outlines could only be whole texels wide. For 0.25 texels at 4
      // pixels each, the thinnest choice is one texel, or 4 pixels instead of 1, a miss of 3.
      worst = std::max(worst, static_cast<double>(
                                  std::fabs(std::max(std::round(t), 1.0f) * p - t * p)));
    });
  }
  std::uint32_t factor = 1;
  if (width != 0 && height != 0 && scaled && any_positive && worst > 0.5001) {
    const std::uint64_t texels_total = std::uint64_t{width} * height;
    // Caps the enlarged raster at 2^24 pixels. A 1000 x 1000 mask allows 16777216 / 1000000 = 16
    // pixels per texel, so 4 per side; a mask already above the cap still gets factor 1.
    const auto s = static_cast<std::uint64_t>(
        std::floor(std::sqrt(static_cast<double>((std::uint64_t{1} << 24) / texels_total))));
    // More raster pixels than screen pixels per texel would add no visible detail, so the scale
    // rounded up is the other bound.
    const double up = std::max(std::ceil(static_cast<double>(p)), 1.0);
    factor = static_cast<std::uint32_t>(
        std::min(static_cast<double>(std::max<std::uint64_t>(s, 1)), up));
  }
  // Raster samples sit at pixel centres, at least half a raster pixel from a texel's border. A
  // narrower width could not reach the neighbouring texel and its outline would vanish; the
  // minimum is 0.5 texels at factor 1 and 0.125 at factor 4.
  const float least = 0.5f / static_cast<float>(factor);
  for (auto& channel : texels) {
    channel.each([&](float& t) {
      if (t > 0.0f) t = std::max(t, least);
    });
  }
  return factor;
}

// ---- Raster --------------------------------------------------------------------------------------

MaskRaster raster_mask(const BitmaskLayerParams& params, std::span<const StrokeTexels> texels,
                       std::uint32_t factor) {
  const ImageAddressing a = image_addressing(params.dimension_order, params.shape);
  // Widened to 64 bits so that the index products below are not computed in 32 bits.
  const std::uint64_t sx = a.sx, sy = a.sy, sc = a.sc;
  const std::uint32_t mw = a.width, mh = a.height;

  MaskRaster out;
  std::uint64_t w = 0, h = 0, bytes = 0;
  // All sizes are proven to fit before the allocation: both sides in 32 bits, and four bytes per
  // pixel in 64 bits.
  if (__builtin_mul_overflow(std::uint64_t{mw}, factor, &w) ||
      __builtin_mul_overflow(std::uint64_t{mh}, factor, &h) ||
      __builtin_mul_overflow(w, h, &bytes) || __builtin_mul_overflow(bytes, 4, &bytes) ||
      w > std::numeric_limits<std::uint32_t>::max() ||
      h > std::numeric_limits<std::uint32_t>::max()) {
    throw Failure(shading_text::cat("the mask's raster of ", mw, " x ", mh, " texels at ", factor,
                                    " pixels per texel overflows"));
  }
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  // Zero-filled, so pixels the loop skips stay fully transparent.
  out.rgba.assign(bytes, 0);

  // Each entry keeps a pointer to its settings, so `params` must outlive this vector. Building
  // them once also keeps the colour domains from being recomputed per pixel.
  std::vector<ChannelObjects> objects;
  for (const auto& s : params.channel_settings) objects.emplace_back(s);
  const float c = static_cast<float>(factor);
  const float max_x = static_cast<float>(mw) - 1.0f;
  const float max_y = static_cast<float>(mh) - 1.0f;

  params.data.visit([&](auto mask) {
    auto label = [&](std::uint64_t index) { return label_of(mask[index]); };
    std::size_t at = 0;
    for (std::uint64_t r = 0; r < h; ++r) {
      // Pixel centre in texel units: at factor 4, row 5 is at 5.5 / 4 = 1.375, inside texel row 1,
      // which is also what `r / factor` gives.
      const float py = (static_cast<float>(r) + 0.5f) / c;
      for (std::uint64_t k = 0; k < w; ++k, at += 4) {
        const float px = (static_cast<float>(k) + 0.5f) / c;
        const std::uint64_t base = (r / factor) * sy + (k / factor) * sx;
        float rgb[3] = {0.0f, 0.0f, 0.0f};  // premultiplied
        float a = 0.0f;
        bool drawn = false;
        for (std::size_t i = 0; i < params.channel_settings.size(); ++i) {
          const BitmaskChannelSettings& s = params.channel_settings[i];
          if (!s.stroked && !s.filled) continue;
          const std::int32_t raw = label(base + i * sc);
          if (raw <= 0) continue;
          const auto j = static_cast<std::size_t>(raw - 1);
          const ChannelObjects& o = objects[i];
          // A filtered-out object contributes nothing, so the channels beneath it show through.
          if (!o.filtered_in(j)) continue;
          const bool selected = o.selected(j);
          bool edge = false;
          const float t = s.stroked ? texels[i].of(j, selected) : 0.0f;
          if (t > 0.0f) {
            // Diagonal probes move the full width along both axes, which gives outlines square
            // corners.
            const float offsets[8][2] = {{t, 0}, {-t, 0}, {0, t},  {0, -t},
                                         {t, t}, {-t, t}, {t, -t}, {-t, -t}};
            for (const auto& off : offsets) {
              // Clamping makes probes beyond the mask read its border texels, so an object cut off
              // by the mask's border gets no outline along it.
              const float nx = std::clamp(std::floor(px + off[0]), 0.0f, max_x);
              const float ny = std::clamp(std::floor(py + off[1]), 0.0f, max_y);
              const std::uint64_t n = static_cast<std::uint64_t>(ny) * sy +
                                      static_cast<std::uint64_t>(nx) * sx + i * sc;
              // Raw labels are compared, so a touching object makes an edge even when its own
              // channel filters it out.
              if (label(n) != raw) {
                edge = true;
                break;
              }
            }
          }
          Rgb8 colour;
          float alpha;
          // Edge and fill exclude each other: an outline replaces the fill under it instead of
          // blending with it.
          if (edge) {
            colour = !selected && s.enable_background_stroke_color
                         ? background_rgb(s.background_stroke_color)
                         : o.stroke_color(j);
            alpha = own_or_background(o.stroke_opacity(j), selected,
                                      s.enable_background_stroke_opacity,
                                      s.background_stroke_opacity);
          } else if (s.filled) {
            colour = !selected && s.enable_background_fill_color
                         ? background_rgb(s.background_fill_color)
                         : o.fill_color(j);
            alpha = own_or_background(o.fill_opacity(j), selected,
                                      s.enable_background_fill_opacity,
                                      s.background_fill_opacity);
          } else {
            // Inside an object that is only stroked, the channel leaves the pixel as earlier
            // channels made it.
            continue;
          }
          alpha = fraction(alpha);
          // Later channels go over earlier ones. Red at 0.5 over opaque blue gives (0.5, 0, 0.5)
          // with alpha 1.
          for (int q = 0; q < 3; ++q) rgb[q] = colour[q] / 255.0f * alpha + rgb[q] * (1.0f - alpha);
          a = alpha + a * (1.0f - alpha);
          drawn = true;
        }
        if (!drawn || !(a > 0.0f)) continue;
        // PNG stores colour without premultiplied alpha, so the division undoes it; the test above
        // excludes a zero divisor. Two red channels at 0.5 accumulate 0.75 red and 0.75 alpha,
        // which gives byte 255 again. Layer opacity scales alpha alone, leaving the colour
        // unchanged.
        for (int q = 0; q < 3; ++q) out.rgba[at + q] = unit_to_byte(rgb[q] / a);
        out.rgba[at + 3] = unit_to_byte(a * params.opacity);
      }
    }
  });
  return out;
}

}  // namespace vorla
