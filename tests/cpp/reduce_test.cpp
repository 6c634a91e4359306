// Reductions: the CPU loops against hand-computed answers (element types read in their own type,
// NaN, empty and fully filtered columns, bin edges, bin-count checks), and the folding of GPU
// partials.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/compute/reduce.hpp"
#include "platform/failure.hpp"

using namespace vorla;
using namespace vorla::reduce;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

template <class T>
NumericData col(std::initializer_list<T> v) {
  return NumericData(std::vector<T>(v));
}

EmphasisCriteria categorical(NumericData codes, std::vector<std::int64_t> included) {
  return EmphasisCriteria{CategoricalCriteriaParams{std::move(codes), std::move(included)}};
}
EmphasisCriteria at_least(NumericData values, float min) {
  return EmphasisCriteria{QuantitativeCriteriaParams{std::move(values), min, {}, {}, {}}};
}

// Bit-level equality, so that NaN equals NaN and -0 differs from +0.
bool same(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}
std::string text(MinMax m) { return std::to_string(m.first) + ", " + std::to_string(m.second); }

std::string failure_of(auto&& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.what();
  }
  return "(no failure)";
}

}  // namespace

TEST(CpuReduceExtent, EachElementTypeComparedInItsOwnType) {
  const double two53 = 9007199254740992.0;
  struct Case {
    const char* name;
    NumericData data;
    MinMax expected;
  };
  const Case cases[] = {
      {"u8 above 127", col<std::uint8_t>({200, 7, 255, 128}), {7, 255}},
      {"u16", col<std::uint16_t>({40000, 3, 65535}), {3, 65535}},
      {"u32 above 2^31", col<std::uint32_t>({4294967295u, 1, 2147483648u}), {1, 4294967296.0f}},
      // Read as a signed 64-bit value this column's maximum would be 1.
      {"u64 above 2^63", col<std::uint64_t>({18446744073709551615ull, 1}), {1, 18446744073709551616.0f}},
      {"i8 negative", col<std::int8_t>({-128, 127, -1}), {-128, 127}},
      {"i16 negative", col<std::int16_t>({-32768, 5, 32767}), {-32768, 32767}},
      {"i32", col<std::int32_t>({-2147483647 - 1, 0, 16777217}), {-2147483648.0f, 16777216.0f}},
      // 2^53 + 2^29 + 1 rounds to 2^53 + 2^30 directly, but to 2^53 through a 64-bit float
      // (which drops the +1 and leaves a tie that rounds to even).
      {"i64 rounded once", col<std::int64_t>({9007199791611905ll, -5}),
       {-5, static_cast<float>(two53 + 1073741824.0)}},
      {"f32", col<float>({0.5f, -kInf, 3.25f}), {-kInf, 3.25f}},
      {"f64 beyond the f32 range", col<double>({1.0 + 1.0 / 1073741824.0, 1.5, -1e300}),
       {-kInf, 1.5f}},
  };
  for (const auto& c : cases) {
    const FgBgExtent r = cpu_extent_fg_bg(c.data, {}, {});
    EXPECT_TRUE(same(r.background.first, c.expected.first) &&
                same(r.background.second, c.expected.second))
        << c.name << ": " << text(r.background);
    EXPECT_EQ(text(r.foreground), text(r.background)) << c.name;
  }
}

TEST(CpuReduceExtent, NaNOnlyCountsWhenItComesFirst) {
  struct Case {
    const char* name;
    NumericData data;
    CriteriaList filtering;
    MinMax expected;
  };
  const Case cases[] = {
      {"first", col<float>({kNaN, 1, 2}), {}, {kNaN, kNaN}},
      {"later", col<float>({1, kNaN, 0.5f}), {}, {0.5f, 1}},
      {"f64 first", col<double>({std::nan(""), 4}), {}, {kNaN, kNaN}},
      // The NaN is filtered out, so the first passing element is 4.
      {"first filtered out", col<float>({kNaN, 4, 3}), {at_least(col<float>({0, 1, 1}), 1)}, {3, 4}},
  };
  for (const auto& c : cases) {
    const MinMax r = cpu_extent_fg_bg(c.data, c.filtering, {}).background;
    EXPECT_TRUE(same(r.first, c.expected.first) && same(r.second, c.expected.second))
        << c.name << ": " << text(r);
  }
}

TEST(CpuReduceExtent, NothingPassingGivesInfinities) {
  const MinMax none{kInf, -kInf};
  const FgBgExtent empty = cpu_extent_fg_bg(col<std::int16_t>({}), {}, {});
  EXPECT_EQ(empty.background, none);
  EXPECT_EQ(empty.foreground, none);

  const FgBgExtent filtered = cpu_extent_fg_bg(
      col<float>({1, 2, 3}), {categorical(col<std::uint8_t>({1, 1, 1}), {2})}, {});
  EXPECT_EQ(filtered.background, none);
  EXPECT_EQ(filtered.foreground, none);

  // Something passes the filtering, nothing the selection.
  const FgBgExtent unselected = cpu_extent_fg_bg(col<float>({1, 2, 3}), {},
                                                 {categorical(col<std::uint8_t>({0, 0, 0}), {1})});
  EXPECT_EQ(unselected.background, (MinMax{1, 3}));
  EXPECT_EQ(unselected.foreground, none);
}

TEST(CpuReduceExtent, ForegroundIsFilteredThenSelected) {
  const NumericData values = col<std::int32_t>({10, -4, 7, 30, 2, 9});
  const CriteriaList filtering = {at_least(col<float>({1, 1, 1, 0, 1, 1}), 1)};  // drops 30
  // Selects -4, 30 (filtered out all the same) and 9.
  const CriteriaList selection = {categorical(col<std::int64_t>({0, 5, 0, 5, 0, 5}), {5})};
  const FgBgExtent r = cpu_extent_fg_bg(values, filtering, selection);
  EXPECT_EQ(r.background, (MinMax{-4, 10}));
  EXPECT_EQ(r.foreground, (MinMax{-4, 9}));
}

TEST(CpuReduce, SelectionIsReadOnlyWhereFilteringHeld) {
  // The selection column covers element 0 only; the filtering lets element 0 alone through, so
  // the selection is never read past its end.
  const NumericData values = col<float>({5, 6, 7});
  const CriteriaList filtering = {categorical(col<std::uint8_t>({1, 0, 0}), {1})};
  const CriteriaList selection = {at_least(col<float>({1}), 0)};
  EXPECT_EQ(cpu_extent_fg_bg(values, filtering, selection).foreground, (MinMax{5, 5}));
  EXPECT_EQ(cpu_histogram_fg_bg(values, 2, 0, 10, filtering, selection).foreground,
            (std::vector<std::uint32_t>{0, 1}));
}

TEST(CpuReduce, ShortCriteriaColumnEndsTheCall) {
  const NumericData values = col<float>({5, 6, 7});
  const CriteriaList filtering = {at_least(col<float>({1, 1}), 0)};
  EXPECT_EQ(failure_of([&] { cpu_extent_fg_bg(values, filtering, {}); }),
            "index out of bounds: the len is 2 but the index is 2");
  EXPECT_EQ(failure_of([&] { cpu_histogram_fg_bg(values, 4, 0, 1, {}, filtering); }),
            "index out of bounds: the len is 2 but the index is 2");
}

TEST(CpuReduceHistogram, BinEdges) {
  struct Case {
    const char* name;
    NumericData data;
    std::uint32_t num_bins;
    float data_min, data_max;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"max in the last bin", col<float>({4}), 4, 0, 4, {0, 0, 0, 1}},
      {"above max in the last bin", col<float>({1e30f, kInf}), 4, 0, 4, {0, 0, 0, 2}},
      {"below min in bin 0", col<float>({-1, -kInf}), 4, 0, 4, {2, 0, 0, 0}},
      {"min in bin 0", col<float>({0}), 4, 0, 4, {1, 0, 0, 0}},
      {"interior", col<float>({0.5f, 1.5f, 2.5f, 2.75f}), 4, 0, 4, {1, 1, 2, 0}},
      {"min equals max", col<float>({-3, 0, 3, kNaN}), 3, 1, 1, {4, 0, 0}},
      {"min above max", col<float>({-3, 0, 3}), 3, 2, 1, {3, 0, 0}},
      {"NaN in bin 0", col<float>({kNaN, 3.5f}), 4, 0, 4, {1, 0, 0, 1}},
      {"one bin", col<std::int8_t>({-100, 0, 100}), 1, -1, 1, {3}},
      {"signed", col<std::int8_t>({-128, -1, 0, 127}), 2, -128, 128, {2, 2}},
      // 0.5 - 2^-40 is below the edge in 64 bits but rounds to 0.5 as a 32-bit float first.
      {"f64 rounded first", col<double>({0.5 - 1.0 / 1099511627776.0}), 2, 0, 1, {0, 1}},
      // 2^24 + 1 is on the edge between the two bins, but reads as 2^24 (nearest f32).
      {"u32 rounded", col<std::uint32_t>({16777217u}), 2, 16777216.0f, 16777218.0f, {1, 0}},
      {"u64 above 2^63", col<std::uint64_t>({18446744073709551615ull, 3}), 2, 0, 1e19f, {1, 1}},
      {"empty", col<std::uint16_t>({}), 3, 0, 1, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const FgBgHistogram r = cpu_histogram_fg_bg(c.data, c.num_bins, c.data_min, c.data_max, {}, {});
    EXPECT_EQ(r.background, c.expected) << c.name;
    EXPECT_EQ(r.foreground, c.expected) << c.name;
  }
}

TEST(CpuReduceHistogram, FilteringAndSelection) {
  const NumericData values = col<std::uint16_t>({0, 1, 2, 3, 4, 5, 6, 7});
  const CriteriaList filtering = {at_least(col<float>({0, 1, 1, 1, 1, 1, 1, 0}), 1)};
  const CriteriaList selection = {categorical(col<std::int32_t>({1, 1, 0, 1, 0, 1, 0, 1}), {1})};
  const FgBgHistogram r = cpu_histogram_fg_bg(values, 4, 0, 8, filtering, selection);
  EXPECT_EQ(r.background, (std::vector<std::uint32_t>{1, 2, 2, 1}));
  EXPECT_EQ(r.foreground, (std::vector<std::uint32_t>{1, 1, 1, 0}));
}

TEST(CpuReduceHistogram, BinCountIsChecked) {
  EXPECT_EQ(failure_of([] { cpu_histogram_fg_bg(col<float>({1}), 0, 0, 1, {}, {}); }),
            "num_bins is 0: a histogram needs at least one bin");
  // Also with nothing to count: the request itself is wrong.
  EXPECT_EQ(failure_of([] { cpu_histogram_fg_bg(col<float>({}), 0, 0, 1, {}, {}); }),
            "num_bins is 0: a histogram needs at least one bin");
  EXPECT_EQ(failure_of([] { cpu_histogram_fg_bg(col<float>({1}), 10'000'001, 0, 1, {}, {}); }),
            "num_bins (10000001) is more than 10000000 bins");
}

TEST(CpuReduceHistogram, ManyBinsCountExactly) {
  // Every value sits in the middle of its own bin, so each of 300 bins counts exactly one value
  // per subset it belongs to.
  std::vector<std::uint16_t> odd;
  std::vector<std::uint8_t> codes;
  for (std::uint16_t k = 0; k < 300; ++k) {
    odd.push_back(static_cast<std::uint16_t>(2 * k + 1));
    codes.push_back(k % 3 == 0 ? 1 : 0);
  }
  const FgBgHistogram r = cpu_histogram_fg_bg(NumericData(odd), 300, 0, 600, {},
                                              {categorical(NumericData(codes), {1})});
  ASSERT_EQ(r.background.size(), 300u);
  ASSERT_EQ(r.foreground.size(), 300u);
  for (std::size_t k = 0; k < 300; ++k) {
    EXPECT_EQ(r.background[k], 1u) << k;
    EXPECT_EQ(r.foreground[k], k % 3 == 0 ? 1u : 0u) << k;
  }
}

TEST(ReducePartials, FoldIgnoresNaN) {
  struct Case {
    const char* name;
    std::vector<float> partials;
    MinMax expected;
  };
  const Case cases[] = {
      {"none", {}, {kInf, -kInf}},
      {"one pair", {2, 5}, {2, 5}},
      {"pairs", {2, 5, -1, 3, 4, 9}, {-1, 9}},
      {"NaN first", {kNaN, kNaN, 1, 2}, {1, 2}},
      {"NaN later", {1, 2, kNaN, kNaN}, {1, 2}},
      {"all NaN", {kNaN, kNaN}, {kInf, -kInf}},
      // A workgroup in which nothing passed answers the identities.
      {"empty workgroups", {kInf, -kInf, 3, 3, kInf, -kInf}, {3, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fold_partial_extent(c.partials), c.expected) << c.name;
    EXPECT_EQ(fold_partial_maxima(c.partials), c.expected.second) << c.name;
  }
}

TEST(ReducePartials, ChunkLength) {
  EXPECT_EQ(chunk_length(65535), 4'194'240u);
  EXPECT_EQ(chunk_length(1), 64u);
  EXPECT_EQ(chunk_length(0), 64u);
}
