#pragma once
// The SVG writer: turns `TwoElement` trees into SVG elements of the call's `SvgContext`, sharing
// one clip path per distinct rectangle, and writes elements in the fixed text form that is the
// vector render result.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/two/shapes.hpp"

namespace vorla::two {

struct SvgElement;
using SvgNode = std::variant<SvgElement, std::string>;  // an element or a text node

struct SvgElement {
  std::string name;
  // Written in ascending byte order of the names; assigning a name again replaces its value.
  std::map<std::string, std::string> attributes;
  std::vector<SvgNode> children;

  explicit SvgElement(std::string n) : name(std::move(n)) {}
  SvgElement& set(const std::string& key, std::string value) {
    attributes[key] = std::move(value);
    return *this;
  }
};

// Clip rectangles are equal only when all four numbers are equal bit for bit.
struct ClipKey {
  std::uint64_t x, y, width, height;
  auto operator<=>(const ClipKey&) const = default;
};

class SvgContext {
 public:
  SvgContext(double width, double height);

  SvgElement document;
  SvgElement content;
  std::vector<SvgElement> clip_paths;
  std::map<ClipKey, std::string> clip_path_ids;
  std::uint32_t next_clip_path_number = 1;
  // Ids already given to a clip path, so that a group id reused for another rectangle cannot
  // make two clip paths with one id.
  std::map<std::string, ClipKey> used_ids;

  // What the SVG holds as it is made, against bounds::max_svg_bytes(): each element as it is added
  // (its node and attribute texts), then the text as it is written (held twice: the text and the
  // caller's copy of it). The call ends as soon as they pass the bound, naming `drawing` (what
  // is being drawn) with the count and the bound, whatever the estimate counted before.
  std::uint64_t held_bytes = 0;
  std::uint64_t elements = 0;
  std::string drawing = "the SVG";
  void count(std::uint64_t bytes);
};

// Appends one SVG element per entry to `svg.content`.
void update_svg(SvgContext& svg, const std::vector<TwoElement>& elements);

// Moves the elements of `svg.content` from position `first` on into one group clipped to the union
// of `rects` (in the content's own coordinates), with a clip path of its own: what was drawn there
// shows only within an area made of several rectangles.
void clip_content_since(SvgContext& svg, std::size_t first, const std::vector<ClipRect>& rects);

// The bytes `value` takes written as an attribute value, escaped.
std::uint64_t escaped_attribute_size(std::string_view value);

// Shortest round-trip decimal form, never an exponent; "NaN", "inf", "-inf".
std::string format_number(double v);

// The element's text form: sorted attributes, escaped values, line feeds around element children.
std::string write_svg(const SvgElement& element);

// The vector result text: the content group (wrapped with a "defs" of the clip paths when any
// exist), inside the document when `include_document`.
std::string assemble_svg(SvgContext& svg, bool include_document);

}  // namespace vorla::two
