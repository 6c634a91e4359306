#pragma once
// Counts in a request that size the work of a layer (marks, bars, glyphs, layers) are checked
// against what the output can use before anything is built, so that a few bytes of request
// cannot ask for gigabytes. One helper words every such refusal: layer, parameter, count, bound.
#include <cstdint>
#include <string_view>

#include "core/gpu/default_limits.hpp"

namespace vorla {

// Marks laid out along one side of the canvas (legend steps, histogram bars): the largest raster
// canvas is this many pixels wide, so more marks than this can never all be seen.
inline constexpr std::uint64_t kMaxMarksAlongCanvas = gpu::kDefaultMaxTextureSide;

// Ends the call when `count` is above `bound`, with
//   "{layer_type} \"{layer_id}\": {parameter} is {count}, more than {bound} ({reason})".
void check_work_count(std::string_view layer_type, std::string_view layer_id,
                      std::string_view parameter, std::uint64_t count, std::uint64_t bound,
                      std::string_view reason);

// Ends the call for a failed allocation, naming what was being built: "out of memory while {what}".
[[noreturn]] void fail_out_of_memory(std::string_view what);

}  // namespace vorla
