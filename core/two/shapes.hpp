#pragma once
// The vector drawing tree that every SVG draw builds; the SVG writer turns it into elements.
// Coordinates are SVG user units of the enclosing group, y downward.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorla::two {

struct TwoColor {
  bool has_alpha = false;
  std::uint8_t r = 0, g = 0, b = 0;
  std::uint8_t a = 255;  // read only when has_alpha

  static TwoColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {false, r, g, b, 255}; }
  static TwoColor rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {true, r, g, b, a};
  }
  // "rgb(r, g, b)", or "rgba(r, g, b, a/255 to four decimals)".
  std::string to_string() const;
  bool operator==(const TwoColor&) const = default;
};

enum class TwoTextAnchor { Start, Middle, End };
enum class TwoTextBaseline { Alphabetic, TextBeforeEdge, Middle, TextAfterEdge };

const char* to_string(TwoTextAnchor a);
const char* to_string(TwoTextBaseline b);

struct TwoText {
  std::string text;
  double x = 0, y = 0;
  std::optional<double> rotation;  // degrees, clockwise, about the anchor
  double font_size = 12;
  std::string font_family;
  std::string font_weight;
  std::string font_style;
  TwoColor fill;
  double opacity = 1;
  TwoTextAnchor text_anchor = TwoTextAnchor::Start;
  TwoTextBaseline dominant_baseline = TwoTextBaseline::Alphabetic;
};

struct TwoRect {
  double x = 0, y = 0, width = 0, height = 0;
  std::optional<double> rotation;  // radians about the centre
  std::optional<TwoColor> fill;
  double fill_opacity = 1;
  std::optional<TwoColor> stroke;
  double stroke_width = 0;
  double stroke_opacity = 1;
  double opacity = 1;
};

struct TwoCircle {
  double cx = 0, cy = 0, r = 0;
  std::optional<TwoColor> fill;
  double fill_opacity = 1;
  std::optional<TwoColor> stroke;
  double stroke_width = 0;
  double stroke_opacity = 1;
  double opacity = 1;
};

struct TwoLine {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::optional<TwoColor> stroke;
  double stroke_width = 1;
  double opacity = 1;  // a line's stroke opacity is folded in here
};

struct TwoPath {
  std::string d;
  std::optional<TwoColor> fill;
  double fill_opacity = 1;
  std::optional<TwoColor> stroke;
  double stroke_width = 0;
  double stroke_opacity = 1;
  std::optional<std::string> stroke_linejoin;
  std::optional<std::string> stroke_linecap;
  double opacity = 1;
};

struct TwoImage {
  std::string href;
  double x = 0, y = 0, width = 0, height = 0;
  double opacity = 1;
  bool pixelated = false;
};

struct ClipRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ClipRect&) const = default;
};

struct TwoGroup;

// Kinds in their fixed order: Rect, Circle, Line, Path, Text, Group, Image.
using TwoElement = std::variant<TwoRect, TwoCircle, TwoLine, TwoPath, TwoText, TwoGroup, TwoImage>;

struct TwoGroup {
  std::optional<std::pair<double, double>> translate;
  std::optional<std::pair<double, double>> scale;
  std::optional<ClipRect> clip_rect;  // in the group's own coordinates (after translate and scale)
  std::vector<TwoElement> children;
  std::optional<std::string> id;
};

}  // namespace vorla::two
