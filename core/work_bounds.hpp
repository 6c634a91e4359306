#pragma once
// Counts in a request that size the work of a layer (marks, bars, glyphs, layers) are checked
// against what the output can use before anything is built, so that a few bytes of request
// cannot ask for gigabytes. One helper words every such refusal: layer, parameter, count, bound.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/gpu/default_limits.hpp"
#include "platform/bounds.hpp"

namespace vorla {

// Marks laid out along one side of the canvas (legend steps, histogram bars): the largest raster
// canvas is this many pixels wide, so more marks than this can never all be seen.
inline constexpr std::uint64_t kMaxMarksAlongCanvas = gpu::kDefaultMaxTextureSide;

// Ends the call when `count` is above `bound`, with
//   "{layer_type} \"{layer_id}\": {parameter} is {count}, more than {bound} ({reason})",
// a long id quoted by its start and its length ("abc..." (n bytes)).
void check_work_count(std::string_view layer_type, std::string_view layer_id,
                      std::string_view parameter, std::uint64_t count, std::uint64_t bound,
                      std::string_view reason);

// What one call's layers will make, counted against one budget (bounds::kWorkBudget units, as
// bounds.hpp weighs them) before any of it is drawn, and, when the call writes SVG, the bytes that
// SVG will hold against bounds::max_svg_bytes(): each layer's own bound holds one layer, and these
// hold them together, so that counts within their bounds cannot multiply across layers.
class WorkBudget {
 public:
  explicit WorkBudget(bool writes_svg) : writes_svg_(writes_svg) {}
  // Whether the call writes SVG (a render in vector format; a pick, brush or extent never does).
  bool writes_svg() const { return writes_svg_; }
  // Adds `units`; ends the call with
  //   "{layer_type} \"{layer_id}\": {what} bring the call's work to {total}, more than its budget
  //    of {budget}"
  // when the call's total passes the budget.
  void charge(std::string_view layer_type, std::string_view quoted_layer_id, std::string_view what,
              std::uint64_t units);
  // Adds `bytes` of SVG; ends the call with
  //   "{layer_type} \"{layer_id}\": {what} bring the call's SVG to {total} bytes, more than the
  //    {bound} bytes one call's SVG may hold"
  // when the call's total passes the bound.
  void charge_svg(std::string_view layer_type, std::string_view quoted_layer_id,
                  std::string_view what, std::uint64_t bytes);

 private:
  bool writes_svg_;
  std::atomic<std::uint64_t> used_{0};
  std::atomic<std::uint64_t> svg_bytes_{0};
};

// The top-level layer that work is counted for: the children a composite layer builds count for it.
struct WorkAccount {
  std::shared_ptr<WorkBudget> budget;
  std::string layer_type;
  std::string quoted_layer_id;  // as messages quote it, quotes included (bounds::quoted)
};

// Counts work for `account` (nothing without one: a layer built outside a call). `marks` are
// marks of the layer, `texts` and `glyphs` what a text layer lays out (its glyphs are the
// characters its SVG writes), `elements` the SVG elements it writes apart from its marks,
// `vertices` the vertices of its polygons or curves and `attribute_bytes` what the attribute
// texts of its elements that have a length of their own (a font family, a style, an id) write,
// escaped, all elements together (these three count in SVG output only), and `overlap_pixels`
// the pixels that the overlapping fill triangles of rings which cross themselves cover
// (bounds::kOverlapPixelsPerUnit to a unit).
struct Work {
  std::uint64_t marks = 0;
  std::uint64_t texts = 0;
  std::uint64_t glyphs = 0;
  std::uint64_t elements = 0;
  std::uint64_t vertices = 0;
  std::uint64_t attribute_bytes = 0;
  std::uint64_t overlap_pixels = 0;
};
void charge_work(const WorkAccount* account, std::string_view what, const Work& work);

// Ends the call for a failed allocation, naming what was being built: "out of memory while {what}".
[[noreturn]] void fail_out_of_memory(std::string_view what);

}  // namespace vorla
