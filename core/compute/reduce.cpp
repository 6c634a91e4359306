/*
 * Answers extent and histogram requests by choosing between typed CPU loops and the compute
 * engine, then bringing both to the same result types. A shared float list is first wrapped as a
 * column and goes through the same operation. On the CPU, filtering and selection become two index
 * predicates, and each subset is reduced in its own pass. On the GPU, extent partials still have
 * to be folded here, while histogram slots arrive complete and need their bits reinterpreted.
 */
#include "core/compute/reduce.hpp"

#include <algorithm>
#include <bit>

#include "core/shading_text.hpp"
#include "platform/failure.hpp"

namespace vorla::reduce {

namespace {

using shading_text::cat;

// Calls `f` with the background predicate and the foreground predicate (filtering, then selection
// only where filtering held). Empty lists become constant predicates, so the common case costs no
// call per element.
template <class F>
decltype(auto) with_predicates(const CriteriaList& filtering, const CriteriaList& selection,
                               F&& f) {
  auto all = [](std::size_t) { return true; };
  auto filtered = [&](std::size_t i) { return cpu_is_included(filtering, i); };
  // The background predicate is captured by value because it is a parameter of this lambda and
  // would be gone once the inner predicate is returned. The criteria lists stay references, so
  // neither predicate may outlive the call to `f`.
  auto selected_of = [&](auto background) {
    return [&, background](std::size_t i) {
      return background(i) && cpu_is_included(selection, i);
    };
  };
  if (filtering.empty()) return f(all, selected_of(all));
  return f(filtered, selected_of(filtered));
}

// A shared list of f32 is a Float32 column over the same values (no copy); no list is no values.
NumericData column_of(SharedF32 values) {
  return values ? NumericData(std::move(values)) : NumericData();
}

}  // namespace

void check_num_bins(std::uint32_t num_bins) {
  if (num_bins == 0) throw Failure("num_bins is 0: a histogram needs at least one bin");
  if (num_bins > kMaxHistogramBins) {
    throw Failure(cat("num_bins (", num_bins, ") is more than ", kMaxHistogramBins, " bins"));
  }
}

void check_layer_num_bins(std::string_view layer_type, std::string_view layer_id,
                          std::uint32_t num_bins) {
  // This check comes first so that an excessive count is reported with the layer's name; the plain
  // check after it rejects zero.
  check_work_count(layer_type, layer_id, "num_bins", num_bins, kMaxHistogramBins,
                   "the bars the largest canvas can show");
  check_num_bins(num_bins);
}

FgBgExtent cpu_extent_fg_bg(const NumericData& data, const CriteriaList& filtering_criteria,
                            const CriteriaList& selection_criteria) {
  return data.visit([&](auto values) {
    return with_predicates(filtering_criteria, selection_criteria, [&](auto bg, auto fg) {
      FgBgExtent out;
      out.background = cpu_reduce_extent(values, bg);
      // Without selection criteria both predicates accept the same elements, so copying the result
      // saves a second pass.
      out.foreground =
          selection_criteria.empty() ? out.background : cpu_reduce_extent(values, fg);
      return out;
    });
  });
}

FgBgHistogram cpu_histogram_fg_bg(const NumericData& data, std::uint32_t num_bins, float data_min,
                                  float data_max, const CriteriaList& filtering_criteria,
                                  const CriteriaList& selection_criteria) {
  // Must precede the loops: with zero bins, `num_bins - 1` would wrap around and the counts would
  // have no slot to index.
  check_num_bins(num_bins);
  return data.visit([&](auto values) {
    return with_predicates(filtering_criteria, selection_criteria, [&](auto bg, auto fg) {
      FgBgHistogram out;
      // With 4 bins over 0 to 8, the value 5 gives 5 / 8 * 4 = 2.5 and lands in bin 2; the value 8
      // gives 4, which is held to bin 3.
      out.background = cpu_reduce_histogram(values, num_bins, bg, data_min, data_max);
      out.foreground = selection_criteria.empty()
                           ? out.background
                           : cpu_reduce_histogram(values, num_bins, fg, data_min, data_max);
      return out;
    });
  });
}

// ---- Operations ---------------------------------------------------------------------------------

async::Task<FgBgExtent> reduce_extent(NumericData data, CriteriaList filtering_criteria,
                                      CriteriaList selection_criteria, const GpuContext* gpu) {
  if (!gpu) co_return cpu_extent_fg_bg(data, filtering_criteria, selection_criteria);
  const FgBgOutputs out = compute_reduce_fg_bg(*gpu, data, ReduceMode::of(ReduceKind::Extent),
                                               filtering_criteria, selection_criteria);
  // Each workgroup contributes one (min, max) pair per subset. With no pairs at all the folds
  // return (+inf, -inf), matching the CPU result for an empty subset.
  co_return FgBgExtent{fold_partial_extent(out.background), fold_partial_extent(out.foreground)};
}

async::Task<FgBgExtent> reduce_extent(SharedF32 data, CriteriaList filtering_criteria,
                                      CriteriaList selection_criteria, const GpuContext* gpu) {
  return reduce_extent(column_of(std::move(data)), std::move(filtering_criteria),
                       std::move(selection_criteria), gpu);
}

async::Task<FgBgHistogram> reduce_histogram_with_known_extent(
    NumericData data, std::uint32_t num_bins, float data_min, float data_max,
    CriteriaList filtering_criteria, CriteriaList selection_criteria, const GpuContext* gpu) {
  // Checked before the path is chosen, so both paths refuse the same counts. The engine throws
  // above its own smaller limit, hence the switch to the CPU below.
  check_num_bins(num_bins);
  if (!gpu || num_bins > kMaxGpuHistogramBins) {
    co_return cpu_histogram_fg_bg(data, num_bins, data_min, data_max, filtering_criteria,
                                  selection_criteria);
  }
  const FgBgOutputs out =
      compute_reduce_fg_bg(*gpu, data, ReduceMode::histogram(num_bins, data_min, data_max),
                           filtering_criteria, selection_criteria);
  auto counts = [](const std::vector<float>& slots) {
    std::vector<std::uint32_t> c(slots.size());
    // The slots hold integer bits typed as floats. A numeric conversion would read a count of 3 as
    // a tiny denormal and truncate it to 0.
    for (std::size_t i = 0; i < slots.size(); ++i) c[i] = std::bit_cast<std::uint32_t>(slots[i]);
    return c;
  };
  co_return FgBgHistogram{counts(out.background), counts(out.foreground)};
}

async::Task<FgBgHistogram> reduce_histogram_with_known_extent(
    SharedF32 data, std::uint32_t num_bins, float data_min, float data_max,
    CriteriaList filtering_criteria, CriteriaList selection_criteria, const GpuContext* gpu) {
  return reduce_histogram_with_known_extent(column_of(std::move(data)), num_bins, data_min,
                                            data_max, std::move(filtering_criteria),
                                            std::move(selection_criteria), gpu);
}

// ---- GPU output ---------------------------------------------------------------------------------

std::uint64_t chunk_length(std::uint32_t max_workgroups) {
  // The floor of 64 keeps the engine's chunk loop advancing even for a limit of 0. Widening before
  // the multiplication matters too: 2^26 workgroups times 64 would wrap to 0 in 32 bits.
  return std::max<std::uint64_t>(64, std::uint64_t{64} * max_workgroups);
}

// Comparisons with a NaN are false, so a NaN partial never replaces the value held, and the
// accumulators start from infinities, never from NaN.
MinMax fold_partial_extent(std::span<const float> partials) {
  float lo = std::numeric_limits<float>::infinity();
  // For the partials 3, 9, NaN, NaN, -1, 4 this visits 3, NaN and -1 and keeps -1; the maxima fold
  // visits 9, NaN and 4 and keeps 9.
  for (std::size_t i = 0; i < partials.size(); i += 2) {
    if (partials[i] < lo) lo = partials[i];
  }
  return {lo, fold_partial_maxima(partials)};
}

float fold_partial_maxima(std::span<const float> partials) {
  float hi = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 1; i < partials.size(); i += 2) {
    if (partials[i] > hi) hi = partials[i];
  }
  return hi;
}

}  // namespace vorla::reduce
