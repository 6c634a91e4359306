/*
 * Spells colours, text anchors and text baselines as the strings SVG attributes take.
 */
#include "core/two/shapes.hpp"

#include <cstdio>

namespace vorla::two {

std::string TwoColor::to_string() const {
  char buf[64];
  if (!has_alpha) {
    std::snprintf(buf, sizeof buf, "rgb(%u, %u, %u)", unsigned{r}, unsigned{g}, unsigned{b});
  } else {
    // An alpha of 128 gives 128 / 255, written as 0.5020. The longest result has 27 characters,
    // well within the buffer.
    std::snprintf(buf, sizeof buf, "rgba(%u, %u, %u, %.4f)", unsigned{r}, unsigned{g}, unsigned{b},
                  static_cast<double>(a) / 255.0);
  }
  return buf;
}

const char* to_string(TwoTextAnchor a) {
  switch (a) {
    case TwoTextAnchor::Start: return "start";
    case TwoTextAnchor::Middle: return "middle";
    case TwoTextAnchor::End: return "end";
  }
  // Reached only for a value outside the enumerators; it matches the default anchor of TwoText.
  return "start";
}

const char* to_string(TwoTextBaseline b) {
  switch (b) {
    case TwoTextBaseline::Alphabetic: return "alphabetic";
    case TwoTextBaseline::TextBeforeEdge: return "text-before-edge";
    case TwoTextBaseline::Middle: return "middle";
    case TwoTextBaseline::TextAfterEdge: return "text-after-edge";
  }
  return "alphabetic";
}

}  // namespace vorla::two
