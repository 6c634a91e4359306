#include "core/work_bounds.hpp"

#include "core/shading_text.hpp"
#include "platform/failure.hpp"

namespace vorla {

void check_work_count(std::string_view layer_type, std::string_view layer_id,
                      std::string_view parameter, std::uint64_t count, std::uint64_t bound,
                      std::string_view reason) {
  if (count <= bound) return;
  throw Failure(shading_text::cat(layer_type, " \"", layer_id, "\": ", parameter, " is ", count,
                                  ", more than ", bound, " (", reason, ")"));
}

void fail_out_of_memory(std::string_view what) {
  throw Failure(shading_text::cat("out of memory while ", what));
}

}  // namespace vorla
