#include "core/layers/text_layout.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/shading_text.hpp"
#include "core/two/xml_text.hpp"
#include "platform/codec/utf8.hpp"
#include "platform/failure.hpp"

namespace vorla::text {

float baseline_offset(TextBaselineMode mode, float text_size) {
  // The shifts of the four modes differ by fixed fractions of the size; they are taken from the
  // alphabetic baseline so that `Alphabetic` puts the baseline on the anchor with every face
  // (a shift through the face's own ascent would move it by the face's ascent difference).
  float fraction = 0.785f;
  switch (mode) {
    case TextBaselineMode::Top: fraction = 0.013f; break;
    case TextBaselineMode::Middle: fraction = 0.525f; break;
    case TextBaselineMode::Bottom: fraction = 1.0f; break;
    case TextBaselineMode::Alphabetic: fraction = 0.785f; break;
  }
  return (fraction - 0.785f) * text_size;
}

std::u32string decode_utf8(std::string_view text) { return codec::decode_utf8(text); }

namespace {

// Line breaks and other control characters have no glyph: every text stays on one line. A tab is
// the exception: SVG viewers show it as a space, so the raster sets a space for it.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

struct Cell {
  GlyphRaster raster;
  std::size_t x = 0, y = 0;  // top-left corner of the cell in the atlas
};

// Shelf packing of cells of (max(w, 1) + 2) x (max(h, 1) + 2) texels into rows.
class ShelfPacker {
 public:
  // Places a cell and answers its corner; ends the call when the atlas would pass the largest
  // texture side, before anything that size is allocated.
  std::pair<std::size_t, std::size_t> place(std::uint32_t w, std::uint32_t h) {
    const std::size_t cw = std::size_t{std::max<std::uint32_t>(w, 1)} + 2;
    const std::size_t ch = std::size_t{std::max<std::uint32_t>(h, 1)} + 2;
    if (x_ != 0 && x_ + cw > kAtlasRowWidth) {
      top_ += row_height_;
      row_height_ = 0;
      x_ = 0;
    }
    const std::pair<std::size_t, std::size_t> corner{x_, top_};
    x_ += cw;
    width_ = std::max(width_, x_);
    row_height_ = std::max(row_height_, ch);
    if (width_ > kMaxAtlasSide || height() > kMaxAtlasSide) {
      throw Failure(shading_text::cat(
          "The text glyph atlas needs ", width_, " x ", height(),
          " texels, more than the largest texture side (", kMaxAtlasSide,
          "): use a smaller text_size or fewer distinct characters"));
    }
    return corner;
  }
  std::size_t width() const { return width_; }
  std::size_t height() const { return top_ + row_height_; }

 private:
  std::size_t x_ = 0, top_ = 0, row_height_ = 0, width_ = 0;
};

// One glyph of a text: its cell and the pen position (exact pixels) where it starts.
struct PlacedGlyph {
  std::size_t cell;
  double pen;
};

}  // namespace

CachedInternalTextLayerData build_internal_text_layer_data(const FontBytes& bytes,
                                                           bool cache_enabled,
                                                           const TextLayoutInputs& in) {
  const std::shared_ptr<ParsedFace> parsed = parsed_face(bytes, cache_enabled);
  ParsedFace& face = *parsed;
  const double px = 2.0 * static_cast<double>(in.text_size);
  face.set_pixel_size(px);

  // One cell per distinct glyph; every text is laid out on its own, one line, advancing by the
  // exact advances of its glyphs.
  std::vector<Cell> cells;
  std::unordered_map<std::uint32_t, std::size_t> cell_of_glyph;
  ShelfPacker packer;
  const std::size_t n = in.texts.size();
  std::vector<std::vector<PlacedGlyph>> placed(n);
  std::vector<double> advance_sum(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double pen = 0.0;
    for (char32_t cp : decode_utf8(in.texts[i])) {
      // The character the SVG output shows in its place, so that both outputs draw one string.
      cp = two::xml_char(cp);
      if (cp == U'\t') cp = U' ';
      if (is_control(cp)) continue;
      const std::uint32_t glyph = face.glyph_index(cp);
      auto [it, inserted] = cell_of_glyph.try_emplace(glyph, cells.size());
      if (inserted) {
        Cell c;
        c.raster = face.rasterize(glyph);
        std::tie(c.x, c.y) = packer.place(c.raster.width, c.raster.height);
        cells.push_back(std::move(c));
      }
      placed[i].push_back(PlacedGlyph{it->second, pen});
      pen += cells[it->second].raster.advance;
    }
    advance_sum[i] = pen;
  }

  CachedInternalTextLayerData out;
  if (cells.empty()) return out;
  out.atlas_width = packer.width();
  out.atlas_height = packer.height();
  out.atlas_pixels.assign(out.atlas_width * out.atlas_height, 0);
  for (const Cell& c : cells) {
    const GlyphRaster& r = c.raster;
    for (std::uint32_t row = 0; row < r.height; ++row) {
      const auto src = r.pixels.begin() + std::size_t{row} * r.width;
      std::copy(src, src + r.width,
                out.atlas_pixels.begin() + (c.y + 1 + row) * out.atlas_width + c.x);
    }
  }

  const auto aw = static_cast<float>(out.atlas_width);
  const auto ah = static_cast<float>(out.atlas_height);
  const float baseline = baseline_offset(in.baseline, in.text_size);
  for (std::size_t i = 0; i < n; ++i) {
    // The text's width in output pixels: half its raster advance.
    const float text_width = static_cast<float>(advance_sum[i] / 2.0);
    float shift = 0.0f;
    if (in.align == TextAlignMode::Middle) shift = -text_width / 2.0f;
    if (in.align == TextAlignMode::End) shift = -text_width;
    const float x = in.position_x.get_f32(i);
    const float y = in.position_y.get_f32(i);
    for (const PlacedGlyph& g : placed[i]) {
      const Cell& c = cells[g.cell];
      const GlyphRaster& r = c.raster;
      if (r.width == 0 || r.height == 0) continue;  // a space draws nothing
      const float left = static_cast<float>(0.5 * (g.pen + r.left)) + shift;
      const float bottom =
          0.5f * static_cast<float>(r.top - static_cast<std::int32_t>(r.height)) + baseline;
      const float u0 = static_cast<float>(c.x) / aw;
      const float v0 = static_cast<float>(c.y + 1) / ah;
      const float u1 = static_cast<float>(c.x + r.width) / aw;
      const float v1 = static_cast<float>(c.y + 1 + r.height) / ah;
      out.glyph_instances.insert(
          out.glyph_instances.end(),
          {x, y, left, bottom, 0.5f * static_cast<float>(r.width),
           0.5f * static_cast<float>(r.height), u0, v0, u1, v1, static_cast<float>(i)});
    }
  }
  return out;
}

}  // namespace vorla::text
