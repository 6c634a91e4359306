#include "core/work_bounds.hpp"

#include "core/shading_text.hpp"
#include "platform/failure.hpp"

namespace vorla {

void check_work_count(std::string_view layer_type, std::string_view layer_id,
                      std::string_view parameter, std::uint64_t count, std::uint64_t bound,
                      std::string_view reason) {
  if (count <= bound) return;
  throw Failure(shading_text::cat(layer_type, " \"", bounds::cut(layer_id), "\": ", parameter, " is ", count,
                                  ", more than ", bound, " (", reason, ")"));
}

void WorkBudget::charge(std::string_view layer_type, std::string_view layer_id,
                        std::string_view what, std::uint64_t units) {
  const std::uint64_t before = used_.fetch_add(units);
  std::uint64_t total = 0;
  if (!__builtin_add_overflow(before, units, &total) && total <= bounds::kWorkBudget) return;
  if (total < before) total = UINT64_MAX;
  throw Failure(shading_text::cat(layer_type, " \"", layer_id, "\": ", what, " bring the call's work to ", total, ", more than its budget of ",
                                  bounds::kWorkBudget));
}

void charge_work(const WorkAccount* account, std::string_view what, const Work& work) {
  if (!account || !account->budget) return;
  auto times = [](std::uint64_t n, std::uint64_t weight) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(n, weight, &out) ? UINT64_MAX / 4 : out;
  };
  std::uint64_t units = times(work.marks + work.texts, bounds::kUnitsPerMark) + work.glyphs;
  if (account->budget->vector())
    units += times(work.marks + work.texts + work.elements, bounds::kUnitsPerSvgElement);
  account->budget->charge(account->layer_type, account->layer_id, what, units);
}

void fail_out_of_memory(std::string_view what) {
  throw Failure(shading_text::cat("out of memory while ", what));
}

}  // namespace vorla
