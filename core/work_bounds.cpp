/*
 * Turns the counts a layer reports into work units and SVG bytes, adds them to the call's running
 * totals and throws a Failure once a total passes its bound. `charge_work` does the weighing and
 * passes the results to the budget's two charge methods, which share the atomic counters across
 * layers. Sums and products saturate, so a huge count cannot wrap round to a small cost.
 */
#include "core/work_bounds.hpp"

#include "core/shading_text.hpp"
#include "platform/failure.hpp"

#include <initializer_list>

namespace vorla {

void check_work_count(std::string_view layer_type, std::string_view layer_id,
                      std::string_view parameter, std::uint64_t count, std::uint64_t bound,
                      std::string_view reason) {
  // A count equal to the bound is accepted.
  if (count <= bound) return;
  throw Failure(shading_text::cat(layer_type, " ", bounds::quoted(layer_id), ": ", parameter, " is ", count,
                                  ", more than ", bound, " (", reason, ")"));
}

namespace {

// Adds `amount` to `used`, answering the new total.
std::uint64_t add(std::atomic<std::uint64_t>& used, std::uint64_t amount) {
  // `fetch_add` returns the value before the addition, so `amount` is added once more: 10 used
  // plus 5 answers 15.
  return bounds::saturating_add(used.fetch_add(amount), amount);
}

std::uint64_t sum(std::initializer_list<std::uint64_t> terms) {
  std::uint64_t out = 0;
  for (auto t : terms) out = bounds::saturating_add(out, t);
  return out;
}

}  // namespace

void WorkBudget::charge(std::string_view layer_type, std::string_view quoted_layer_id,
                        std::string_view what, std::uint64_t units) {
  // The units are added before the test and not taken back on failure.
  const std::uint64_t total = add(used_, units);
  if (total <= bounds::kWorkBudget) return;
  throw Failure(shading_text::cat(layer_type, " ", quoted_layer_id, ": ", what, " bring the call's work to ", total, ", more than its budget of ",
                                  bounds::kWorkBudget));
}

void WorkBudget::charge_svg(std::string_view layer_type, std::string_view quoted_layer_id,
                            std::string_view what, std::uint64_t bytes) {
  const std::uint64_t total = add(svg_bytes_, bytes);
  const std::uint64_t bound = bounds::max_svg_bytes();
  if (total <= bound) return;
  throw Failure(shading_text::cat(layer_type, " ", quoted_layer_id, ": ", what, " bring the call's SVG to ", total,
                                  " bytes, more than the ", bound, " bytes one call's SVG may hold"));
}

void charge_work(const WorkAccount* account, std::string_view what, const Work& work) {
  if (!account || !account->budget) return;
  using bounds::saturating_mul;
  WorkBudget& budget = *account->budget;
  // Overlap pixels round up to whole units, so a single pixel still costs one. Adding the
  // remainder test to the quotient avoids the overflow that rounding up before dividing could
  // cause.
  budget.charge(account->layer_type, account->quoted_layer_id, what,
                sum({saturating_mul(sum({work.marks, work.texts}), bounds::kUnitsPerMark), work.glyphs,
                     work.overlap_pixels / bounds::kOverlapPixelsPerUnit +
                         (work.overlap_pixels % bounds::kOverlapPixelsPerUnit != 0)}));
  // Work is charged first, so a call over both limits reports the work budget.
  if (!budget.writes_svg()) return;
  const std::uint64_t bytes =
      sum({saturating_mul(sum({work.marks, work.texts, work.elements}), bounds::kSvgBytesPerElement),
           saturating_mul(work.vertices, bounds::kSvgBytesPerVertex),
           saturating_mul(work.glyphs, bounds::kSvgBytesPerCharacter),
           saturating_mul(work.attribute_bytes, bounds::kSvgCopiesOfText)});
  budget.charge_svg(account->layer_type, account->quoted_layer_id, what, bytes);
}

void fail_out_of_memory(std::string_view what) {
  throw Failure(shading_text::cat("out of memory while ", what));
}

}  // namespace vorla
