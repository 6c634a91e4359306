#pragma once
// Reductions of one numeric column: its extent (minimum, maximum) and its histogram over a given
// value range, each computed for two subsets at once:
//   background: the elements that pass the filtering criteria (what a layer draws at all);
//   foreground: those that also pass the selection criteria (what it emphasises).
// With a GPU context the column is reduced by compute shaders, else by CPU loops; the presence of
// the context alone decides, except that histograms of more than 256 bins always take the CPU loops
// (the shader's workgroup bins hold 256).
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/emphasis_mode.hpp"
#include "core/numeric_data.hpp"
#include "core/work_bounds.hpp"
#include "platform/async/runtime.hpp"

namespace vorla {
struct GpuContext;
}

namespace vorla::reduce {

// The reduction asked of the shader; the numbers are the shader's mode constants.
enum class ReduceKind : std::uint32_t {
  Min = 0,
  Max = 1,
  Sum = 2,
  Extent = 3,
  Histogram = 4,
  Count = 5,
  Mean = 6,
};

struct ReduceMode {
  ReduceKind kind = ReduceKind::Extent;
  // Histogram only: the bins divide [data_min, data_max].
  std::uint32_t num_bins = 0;
  float data_min = 0.0f;
  float data_max = 0.0f;

  static ReduceMode of(ReduceKind kind) { return ReduceMode{kind, 0, 0.0f, 0.0f}; }
  static ReduceMode histogram(std::uint32_t num_bins, float data_min, float data_max) {
    return ReduceMode{ReduceKind::Histogram, num_bins, data_min, data_max};
  }
};

// The workgroup bins of the histogram shader; more bins are counted on the CPU.
inline constexpr std::uint32_t kMaxGpuHistogramBins = 256;
// A bin count sets an allocation, and each bin is a bar of the drawing: more bars than the largest
// canvas has pixels along a side can never all be seen, so beyond this the call ends.
inline constexpr std::uint32_t kMaxHistogramBins = kMaxMarksAlongCanvas;

using MinMax = std::pair<float, float>;  // (minimum, maximum)

struct FgBgExtent {
  MinMax background;
  MinMax foreground;
};

struct FgBgHistogram {
  std::vector<std::uint32_t> background;
  std::vector<std::uint32_t> foreground;
};

// What the shader answers, unreduced: per-workgroup partials for the scalar modes, the counts (as
// u32 bit patterns) for Histogram.
struct FgBgOutputs {
  std::vector<float> background;
  std::vector<float> foreground;
};

using SharedF32 = std::shared_ptr<const std::vector<float>>;

// ---- Operations ---------------------------------------------------------------------------------

// The extent of the passing elements, NaN elements passed over; (+inf, -inf) when none passes,
// on either path. Without selection criteria the foreground is the background.
async::Task<FgBgExtent> reduce_extent(NumericData data, CriteriaList filtering_criteria,
                                      CriteriaList selection_criteria, const GpuContext* gpu);
async::Task<FgBgExtent> reduce_extent(SharedF32 data, CriteriaList filtering_criteria,
                                      CriteriaList selection_criteria, const GpuContext* gpu);

// `num_bins` counts per subset, bin 0 first. A value's bin is (v - data_min) / (data_max -
// data_min) * num_bins held to 0 .. num_bins - 1 and truncated; every value falls in bin 0 when
// data_max <= data_min; NaN elements are not counted. Ends the call when `num_bins` is 0 or above
// `kMaxHistogramBins`.
async::Task<FgBgHistogram> reduce_histogram_with_known_extent(
    NumericData data, std::uint32_t num_bins, float data_min, float data_max,
    CriteriaList filtering_criteria, CriteriaList selection_criteria, const GpuContext* gpu);
async::Task<FgBgHistogram> reduce_histogram_with_known_extent(
    SharedF32 data, std::uint32_t num_bins, float data_min, float data_max,
    CriteriaList filtering_criteria, CriteriaList selection_criteria, const GpuContext* gpu);

// The GPU engine of both operations: one texture and one pipeline for the column, one dispatch per
// chunk of at most 64 x (the device's workgroup-count limit) elements. Ends the call when a
// criteria column is shorter than the data (it would be read past its texture) and, through the
// upload, when the column is longer than the largest data texture holds.
FgBgOutputs compute_reduce_fg_bg(const GpuContext& gpu, const NumericData& data, ReduceMode mode,
                                 const CriteriaList& filtering_criteria,
                                 const CriteriaList& selection_criteria);


// ---- GPU output ---------------------------------------------------------------------------------

// Elements per dispatch on a device allowing `max_workgroups` workgroups per dimension.
std::uint64_t chunk_length(std::uint32_t max_workgroups);

// Folds per-workgroup (min, max) pairs: minimum over even positions from +inf, maximum over odd
// positions from -inf; a NaN entry never replaces the value held.
MinMax fold_partial_extent(std::span<const float> partials);
float fold_partial_maxima(std::span<const float> partials);

// ---- CPU loops ----------------------------------------------------------------------------------

// Ends the call for a bin count of 0 (no bin to count into) or above `kMaxHistogramBins`.
void check_num_bins(std::uint32_t num_bins);
// The same for a layer's own `num_bins`, naming the layer when there are too many.
void check_layer_num_bins(std::string_view layer_type, std::string_view layer_id,
                          std::uint32_t num_bins);

// Both subsets on the CPU; the foreground is a copy of the background without selection criteria.
FgBgExtent cpu_extent_fg_bg(const NumericData& data, const CriteriaList& filtering_criteria,
                            const CriteriaList& selection_criteria);
FgBgHistogram cpu_histogram_fg_bg(const NumericData& data, std::uint32_t num_bins, float data_min,
                                  float data_max, const CriteriaList& filtering_criteria,
                                  const CriteriaList& selection_criteria);

// A NaN element is no value: both reductions pass over it wherever it stands, on either path, so
// that a gap in the data neither sets the range nor fills a bin.
template <class T>
bool is_no_value(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isnan(v);
  } else {
    return false;
  }
}

// One pass in position order, compared in the element's own type (integers as integers, never
// through floats), the result rounded to f32 at the end. NaN elements are passed over.
template <class T, class Pred>
MinMax cpu_reduce_extent(std::span<const T> values, Pred&& passes) {
  bool any = false;
  T lo{}, hi{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!passes(i)) continue;
    const T v = values[i];
    if (is_no_value(v)) continue;
    if (!any) {
      lo = hi = v;
      any = true;
      continue;
    }
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  constexpr float inf = std::numeric_limits<float>::infinity();
  if (!any) return {inf, -inf};
  return {static_cast<float>(lo), static_cast<float>(hi)};
}

// The bin of a value already rounded to f32, as the CPU counts it: values below data_min in bin 0,
// values at or above data_max in the last bin (a NaN, which the loops never count, in bin 0).
inline std::uint32_t cpu_histogram_bin(float v, std::uint32_t num_bins, float data_min,
                                       float data_max) {
  const float range = data_max - data_min;
  if (!(range > 0.0f)) return 0;
  const float last = static_cast<float>(num_bins - 1u);
  float t = (v - data_min) / range * static_cast<float>(num_bins);
  if (t < 0.0f) t = 0.0f;  // NaN stays NaN through both bounds
  if (t > last) t = last;
  if (std::isnan(t)) return 0;
  return static_cast<std::uint32_t>(t);
}

// `num_bins` must be at least 1 (the operations check it). NaN elements are not counted.
template <class T, class Pred>
std::vector<std::uint32_t> cpu_reduce_histogram(std::span<const T> values, std::uint32_t num_bins,
                                                Pred&& passes, float data_min, float data_max) {
  std::vector<std::uint32_t> counts(num_bins, 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!passes(i) || is_no_value(values[i])) continue;
    const std::uint32_t bin =
        cpu_histogram_bin(static_cast<float>(values[i]), num_bins, data_min, data_max);
    ++counts[bin < num_bins ? bin : num_bins - 1];
  }
  return counts;
}

}  // namespace vorla::reduce
