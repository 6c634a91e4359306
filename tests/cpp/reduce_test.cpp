// Reductions: the CPU loops against hand-computed answers (element types read in their own type,
// NaN, empty and fully filtered columns, bin edges, bin-count checks), the folding of GPU
// partials, the backend rule as a layer meets it, and the GPU path against the CPU path on the
// device: every element type with and without criteria, edge cases, and a two-dispatch column.
#include <gtest/gtest.h>

#include "tests/cpp/task_test_support.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/compute/reduce.hpp"
#include "core/extent.hpp"
#include "core/registry.hpp"
#include "platform/failure.hpp"
#include "platform/webgpu/api.hpp"

using namespace vorla;
using namespace vorla::reduce;
using vorla::test::run;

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
      {"u64 above 2^63", col<std::uint64_t>({18446744073709551615ull, 1}),
       {1, 18446744073709551616.0f}},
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
      {"min equals max", col<float>({-3, 0, 3, kNaN}), 3, 1, 1, {3, 0, 0}},
      {"min above max", col<float>({-3, 0, 3}), 3, 2, 1, {3, 0, 0}},
      {"NaN not counted", col<float>({kNaN, 3.5f}), 4, 0, 4, {0, 0, 0, 1}},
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
  EXPECT_EQ(failure_of([] { cpu_histogram_fg_bg(col<float>({1}), 8193, 0, 1, {}, {}); }),
            "num_bins (8193) is more than 8192 bins");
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

// ---- The backend rule, through the extent operation --------------------------------------------

namespace {

std::atomic<int> g_probe_contexts{0};
std::atomic<int> g_probe_prepares{0};

// Reduces its "values" (Float32) in prepare with the context the call hands it, and answers the
// background extent as x and the foreground extent as y.
class ReduceProbeLayer : public PreparedAndDraw {
 public:
  explicit ReduceProbeLayer(nlohmann::ordered_json p) : p_(std::move(p)) {}
  async::Task<PrepareResult> prepare(const GpuContext* gpu) override {
    ++g_probe_prepares;
    if (gpu) ++g_probe_contexts;
    const NumericData values(p_["values"].get<std::vector<float>>());
    result_ = co_await reduce_extent(values, {}, {}, gpu);
    co_return 0;
  }
  async::Task<void> draw_svg(SvgContext&) override { co_return; }
  async::Task<void> draw_gpu(const GpuContext&, RenderPass&) override { co_return; }
  std::optional<LayerExtentResult> extent() override {
    return LayerExtentResult{"probe", result_.background, result_.foreground, std::nullopt};
  }

 private:
  nlohmann::ordered_json p_;
  FgBgExtent result_;
};

LayerPtr make_probe(nlohmann::ordered_json p, const ViewParams&) {
  return std::make_unique<ReduceProbeLayer>(std::move(p));
}
LayerRegistration probe_registration("TestReduceProbeLayer", &make_probe);

RenderParams probe_request(std::optional<RenderBackend> render_backend,
                           std::optional<RenderBackend> compute_backend) {
  RenderParams r;
  LayeredPlotRenderParams plot;
  plot.layers.push_back(LayerParams{"TestReduceProbeLayer", {{"values", {3.0, -1.5, 2.0}}}});
  r.plot.kind = plot;
  r.format = GraphicsFormat::Vector;
  r.render_backend = render_backend;
  r.compute_backend = compute_backend;
  return r;
}

bool webgpu_library_loaded() {
  void* handle = dlopen(webgpu::library_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

}  // namespace

// Each case runs in a fresh process: whether the WebGPU library was ever loaded, and which library
// the process uses, are process-wide.
class ReduceBackendRule : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Children of the death tests: each exits with 0 when the call behaved.
[[noreturn]] void cpu_backends_child() {
  const ExtentResult r =
      run(extent(probe_request(RenderBackend::Cpu, RenderBackend::Cpu), std::nullopt));
  const bool ok = r.layer_results.size() == 1 &&
                  r.layer_results[0].x == std::pair<float, float>{-1.5f, 3.0f} &&
                  g_probe_prepares == 1 && g_probe_contexts == 0 && !webgpu_library_loaded();
  std::exit(ok ? 0 : 1);
}

[[noreturn]] void no_adapter_child(std::optional<RenderBackend> render_backend,
                                   std::optional<RenderBackend> compute_backend) {
  setenv("VORLA_WEBGPU_LIB", "/nonexistent/libwgpu_native.so", 1);
  try {
    run(extent(probe_request(render_backend, compute_backend), std::nullopt));
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s\n", f.what());
    std::exit(g_probe_prepares == 0 ? 0 : 1);
  }
  std::exit(1);
}

TEST_F(ReduceBackendRule, CpuBackendsNeverLoadTheDevice) {
  EXPECT_EXIT(cpu_backends_child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ReduceBackendRule, GpuBackendWithoutAdapterEndsTheCall) {
  EXPECT_EXIT(no_adapter_child(std::nullopt, RenderBackend::Gpu), ::testing::ExitedWithCode(0),
              "No suitable GPU adapters found on the system!");
  EXPECT_EXIT(no_adapter_child(RenderBackend::Cpu, RenderBackend::Gpu),
              ::testing::ExitedWithCode(0), "No suitable GPU adapters found on the system!");
}

TEST(ReduceBackend, GpuBackendHandsTheContextToTheReduction) {
  g_probe_prepares = 0;
  g_probe_contexts = 0;
  const ExtentResult r = run(extent(probe_request(std::nullopt, RenderBackend::Gpu), std::nullopt));
  ASSERT_EQ(r.layer_results.size(), 1u);
  EXPECT_EQ(r.layer_results[0].x, (MinMax{-1.5f, 3.0f}));
  EXPECT_EQ(r.layer_results[0].y, (MinMax{-1.5f, 3.0f}));
  EXPECT_EQ(g_probe_contexts.load(), 1);
}

// ---- GPU against CPU --------------------------------------------------------------------------

namespace {

std::vector<std::uint32_t> ones_at(std::size_t n, std::initializer_list<std::size_t> bins) {
  std::vector<std::uint32_t> out(n, 0);
  for (auto b : bins) out[b] = 1;
  return out;
}

const GpuContext& context() {
  static std::optional<GpuContext> ctx = vorla::test::make_context();
  if (!ctx) throw std::runtime_error("no GPU adapter");
  return *ctx;
}

FgBgExtent gpu_extent(NumericData d, CriteriaList f = {}, CriteriaList s = {}) {
  return run(reduce_extent(std::move(d), std::move(f), std::move(s), &context()));
}
FgBgHistogram gpu_histogram(NumericData d, std::uint32_t n, float lo, float hi, CriteriaList f = {},
                            CriteriaList s = {}) {
  return run(reduce_histogram_with_known_extent(std::move(d), n, lo, hi, std::move(f), std::move(s),
                                                &context()));
}

// Random values of the column's own type, all within 32 bits (64-bit columns reach the GPU
// narrowed to 32 bits, so only such values can agree).
template <class T>
NumericData random_column(std::mt19937& rng, std::size_t n) {
  std::vector<T> v(n);
  if constexpr (std::is_floating_point_v<T>) {
    std::normal_distribution<double> d(5.0, 1000.0);
    for (auto& x : v) x = static_cast<T>(d(rng));
  } else {
    using Narrow32 = std::conditional_t<std::is_signed_v<T>, std::int32_t, std::uint32_t>;
    using Narrow = std::conditional_t<sizeof(T) == 8, Narrow32, T>;
    std::uniform_int_distribution<std::int64_t> d(std::numeric_limits<Narrow>::min(),
                                                  std::numeric_limits<Narrow>::max());
    for (auto& x : v) x = static_cast<T>(d(rng));
  }
  return NumericData(std::move(v));
}

NumericData random_column(NumericType type, std::mt19937& rng, std::size_t n) {
  switch (type) {
    case NumericType::Uint8: return random_column<std::uint8_t>(rng, n);
    case NumericType::Uint16: return random_column<std::uint16_t>(rng, n);
    case NumericType::Uint32: return random_column<std::uint32_t>(rng, n);
    case NumericType::Uint64: return random_column<std::uint64_t>(rng, n);
    case NumericType::Int8: return random_column<std::int8_t>(rng, n);
    case NumericType::Int16: return random_column<std::int16_t>(rng, n);
    case NumericType::Int32: return random_column<std::int32_t>(rng, n);
    case NumericType::Int64: return random_column<std::int64_t>(rng, n);
    case NumericType::Float32: return random_column<float>(rng, n);
    case NumericType::Float64: return random_column<double>(rng, n);
  }
  return {};
}

struct CriteriaCase {
  const char* name;
  CriteriaList filtering;
  CriteriaList selection;
};

// No criteria, categorical and quantitative ones on either side, and both kinds together.
std::vector<CriteriaCase> criteria_cases(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<int> code(0, 4);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<std::int64_t> codes64(n);
  std::vector<std::uint8_t> codes8(n);
  std::vector<float> weights(n);
  for (std::size_t i = 0; i < n; ++i) {
    codes64[i] = code(rng) - 2;
    codes8[i] = static_cast<std::uint8_t>(code(rng));
    weights[i] = u(rng);
  }
  const NumericData c64(codes64), c8(codes8), w(weights);
  auto quant = [&](std::optional<float> lo, std::optional<float> hi, bool lo_ex) {
    return EmphasisCriteria{QuantitativeCriteriaParams{w, lo, hi, lo_ex, {}}};
  };
  return {
      {"none", {}, {}},
      {"categorical filtering", {categorical(c64, {-2, 0, 1})}, {}},
      {"quantitative selection", {}, {quant(0.25f, 0.5f, true)}},
      {"both kinds on both sides",
       {categorical(c8, {0, 1, 3}), quant({}, 0.8f, false)},
       {quant(0.3f, {}, false), categorical(c64, {2, -1})}},
  };
}

// The GPU's division need not be correctly rounded, so a value on a bin edge may be counted in
// either neighbour. Accepts `gpu` when it equals `cpu` up to such moves: across every edge k the
// counts that moved cannot outnumber the values lying on it.
void expect_counts_agree(const std::vector<std::uint32_t>& gpu,
                         const std::vector<std::uint32_t>& cpu,
                         const std::vector<std::uint32_t>& on_edge, const std::string& what) {
  ASSERT_EQ(gpu.size(), cpu.size()) << what;
  std::int64_t moved = 0;
  for (std::size_t b = 0; b < cpu.size(); ++b) {
    moved += static_cast<std::int64_t>(gpu[b]) - static_cast<std::int64_t>(cpu[b]);
    const std::int64_t allowed = b + 1 < cpu.size() ? on_edge[b + 1] : 0;
    EXPECT_LE(std::abs(moved), allowed) << what << ": bins 0.." << b;
  }
}

// Passing values within a millionth of a bin of an inner edge, per edge.
std::vector<std::uint32_t> values_on_edges(const NumericData& d, std::uint32_t n, float lo,
                                           float hi,
                                           const std::function<bool(std::size_t)>& passes) {
  std::vector<std::uint32_t> out(n + 1, 0);
  const double range = static_cast<double>(hi) - lo;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (!passes(i)) continue;
    const double t = (static_cast<double>(d.get_f32(i)) - lo) / range * n;
    const double k = std::round(t);
    if (k >= 1 && k < n && std::abs(t - k) < 1e-4) ++out[static_cast<std::size_t>(k)];
  }
  return out;
}

class ReduceAgreement : public ::testing::TestWithParam<NumericType> {};

TEST_P(ReduceAgreement, GpuEqualsCpu) {
  const NumericType type = GetParam();
  std::mt19937 rng(1234 + static_cast<int>(type));
  const std::size_t n = 10'007;  // two texture rows and a partial workgroup
  const NumericData data = random_column(type, rng, n);
  const FgBgExtent all = cpu_extent_fg_bg(data, {}, {});
  // Bins over the middle of the data, so that some values fall below and above the range; for
  // integers, edges on whole numbers so that values lie exactly on them.
  float lo = all.background.first + 0.1f * (all.background.second - all.background.first);
  float hi = all.background.second - 0.2f * (all.background.second - all.background.first);
  if (data.is_integer()) {
    lo = std::round(lo);
    hi = lo + 16.0f * std::max(1.0f, std::round((hi - lo) / 16.0f));
  }
  for (const CriteriaCase& c : criteria_cases(rng, n)) {
    const std::string what = std::string(data.type_name()) + ", " + c.name;
    const FgBgExtent cpu = cpu_extent_fg_bg(data, c.filtering, c.selection);
    const FgBgExtent gpu = gpu_extent(data, c.filtering, c.selection);
    EXPECT_EQ(text(gpu.background), text(cpu.background)) << what;
    EXPECT_EQ(text(gpu.foreground), text(cpu.foreground)) << what;
    EXPECT_TRUE(same(gpu.background.first, cpu.background.first) &&
                same(gpu.background.second, cpu.background.second) &&
                same(gpu.foreground.first, cpu.foreground.first) &&
                same(gpu.foreground.second, cpu.foreground.second))
        << what;

    const FgBgHistogram cpu_h = cpu_histogram_fg_bg(data, 16, lo, hi, c.filtering, c.selection);
    const FgBgHistogram gpu_h = gpu_histogram(data, 16, lo, hi, c.filtering, c.selection);
    auto bg = [&](std::size_t i) { return cpu_is_included(c.filtering, i); };
    auto fg = [&](std::size_t i) { return bg(i) && cpu_is_included(c.selection, i); };
    expect_counts_agree(gpu_h.background, cpu_h.background, values_on_edges(data, 16, lo, hi, bg),
                        what + ", background");
    expect_counts_agree(gpu_h.foreground, cpu_h.foreground, values_on_edges(data, 16, lo, hi, fg),
                        what + ", foreground");
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ReduceAgreement,
                         ::testing::Values(NumericType::Uint8, NumericType::Uint16,
                                           NumericType::Uint32, NumericType::Uint64,
                                           NumericType::Int8, NumericType::Int16,
                                           NumericType::Int32, NumericType::Int64,
                                           NumericType::Float32, NumericType::Float64),
                         [](const auto& info) {
                           return std::string(numeric_type_name(info.param));
                         });

}  // namespace

TEST(GpuReduce, EdgeCasesAnswerAsTheCpu) {
  const MinMax none{kInf, -kInf};
  // Nothing to reduce, nothing passing the filtering, nothing selected: the extent of nothing.
  const FgBgExtent empty = gpu_extent(col<float>({}));
  EXPECT_EQ(empty.background, none);
  EXPECT_EQ(empty.foreground, none);
  const FgBgExtent filtered =
      gpu_extent(col<float>({1, 2, 3}), {categorical(col<std::uint8_t>({1, 1, 1}), {2})});
  EXPECT_EQ(filtered.background, none);
  EXPECT_EQ(filtered.foreground, none);
  const FgBgExtent unselected =
      gpu_extent(col<float>({1, 2, 3}), {}, {categorical(col<std::uint8_t>({0, 0, 0}), {1})});
  EXPECT_EQ(unselected.background, (MinMax{1, 3}));
  EXPECT_EQ(unselected.foreground, none);
  // Infinite values are values: they are not lost against the identities of idle lanes.
  EXPECT_EQ(gpu_extent(col<float>({kInf, kInf})).background, (MinMax{kInf, kInf}));
  EXPECT_EQ(gpu_extent(col<float>({-kInf})).background, (MinMax{-kInf, -kInf}));
  // A Float64 column reaches the GPU rounded to 32 bits, which keeps its extent.
  const NumericData f64 = col<double>({0.1, -2.5, 3.0e38, 1.0 + 1.0 / 1073741824.0, -1e-30});
  EXPECT_EQ(gpu_extent(f64).background, cpu_extent_fg_bg(f64, {}, {}).background);
  EXPECT_EQ(gpu_extent(f64).background, (MinMax{-2.5f, 3.0e38f}));

  EXPECT_EQ(gpu_histogram(col<float>({}), 3, 0, 1).background,
            (std::vector<std::uint32_t>{0, 0, 0}));
  struct Case {
    const char* name;
    NumericData data;
    std::uint32_t num_bins;
    float data_min, data_max;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"max in the last bin", col<float>({4}), 4, 0, 4, {0, 0, 0, 1}},
      {"above max", col<float>({1e30f, kInf}), 4, 0, 4, {0, 0, 0, 2}},
      {"below min", col<float>({-1, -kInf}), 4, 0, 4, {2, 0, 0, 0}},
      {"min equals max", col<float>({-3, 0, 3}), 3, 1, 1, {3, 0, 0}},
      {"min above max", col<std::int16_t>({-3, 0, 3}), 3, 2, 1, {3, 0, 0}},
      {"interior", col<std::uint8_t>({1, 3, 5, 6, 7}), 4, 0, 8, {1, 1, 1, 2}},
      {"256 bins", col<float>({0.5f, 255.5f, 100.5f}), 256, 0, 256, ones_at(256, {0, 100, 255})},
  };
  for (const auto& c : cases) {
    // Everything selected: the foreground counts land in their own half of the bins.
    const CriteriaList all = {at_least(NumericData(std::vector<float>(c.data.size(), 1)), 1)};
    const FgBgHistogram r = gpu_histogram(c.data, c.num_bins, c.data_min, c.data_max, {}, all);
    const std::vector<std::uint32_t>& expected = c.expected;
    EXPECT_EQ(r.background, expected) << c.name;
    EXPECT_EQ(r.foreground, expected) << c.name;
  }
}

// A NaN element is no value on either path, wherever it stands: it neither sets the range nor
// fills a bin, so a column with NaN reduces as the column without them. The histogram bins the
// range each path found.
TEST(Reduce, NaNIsNoValueOnEitherPath) {
  // 0..129 with every fifth value NaN, over two workgroups: 1..129 remain, 52 of them below 65.
  std::vector<float> gaps(130);
  for (std::size_t i = 0; i < gaps.size(); ++i) gaps[i] = i % 5 == 0 ? kNaN : static_cast<float>(i);
  const CriteriaList first_and_last = {categorical(col<std::uint8_t>({1, 0, 0, 1}), {1})};
  struct Case {
    const char* name;
    NumericData data;
    CriteriaList selection;
    FgBgExtent extent;
    std::vector<std::uint32_t> background, foreground;  // two bins over the background's range
  };
  const MinMax none{kInf, -kInf};
  const Case cases[] = {
      {"first", col<float>({kNaN, 1, 2}), {}, {{1, 2}, {1, 2}}, {1, 1}, {1, 1}},
      {"between", col<float>({1, kNaN, 2}), {}, {{1, 2}, {1, 2}}, {1, 1}, {1, 1}},
      {"last", col<float>({1, 2, kNaN}), {}, {{1, 2}, {1, 2}}, {1, 1}, {1, 1}},
      {"only NaN", col<float>({kNaN, kNaN}), {}, {none, none}, {0, 0}, {0, 0}},
      {"f64", col<double>({std::nan(""), 4, -4}), {}, {{-4, 4}, {-4, 4}}, {1, 1}, {1, 1}},
      {"in every workgroup", NumericData(gaps), {}, {{1, 129}, {1, 129}}, {52, 52}, {52, 52}},
      {"selected NaN", col<float>({kNaN, 1, 2, 3}), first_and_last, {{1, 3}, {3, 3}}, {1, 2},
       {0, 1}},
  };
  for (const Case& c : cases) {
    for (const GpuContext* gpu : {static_cast<const GpuContext*>(nullptr), &context()}) {
      const std::string what = std::string(c.name) + (gpu ? " (GPU)" : " (CPU)");
      const FgBgExtent e = run(reduce_extent(c.data, {}, c.selection, gpu));
      EXPECT_EQ(e.background, c.extent.background) << what << ": " << text(e.background);
      EXPECT_EQ(e.foreground, c.extent.foreground) << what << ": " << text(e.foreground);
      const FgBgHistogram h = run(reduce_histogram_with_known_extent(
          c.data, 2, e.background.first, e.background.second, {}, c.selection, gpu));
      EXPECT_EQ(h.background, c.background) << what;
      EXPECT_EQ(h.foreground, c.foreground) << what;
    }
  }
}

TEST(GpuReduce, BinCountsBeyondTheShaderTakeTheCpu) {
  // 300 bins: more than the workgroup bins hold, so counted exactly on the CPU.
  std::vector<std::uint16_t> odd;
  for (std::uint16_t k = 0; k < 300; ++k) odd.push_back(static_cast<std::uint16_t>(2 * k + 1));
  const FgBgHistogram r = gpu_histogram(NumericData(odd), 300, 0, 600);
  EXPECT_EQ(r.background, std::vector<std::uint32_t>(300, 1));
  EXPECT_EQ(failure_of([] { gpu_histogram(col<float>({1}), 0, 0, 1); }),
            "num_bins is 0: a histogram needs at least one bin");
  // The engine itself refuses what its bins cannot hold.
  EXPECT_EQ(failure_of([] {
              compute_reduce_fg_bg(context(), col<float>({1}), ReduceMode::histogram(257, 0, 1),
                                   {}, {});
            }),
            "the GPU histogram holds 1 to 256 bins, not 257");
}

TEST(GpuReduce, ColumnsTheTextureCannotHoldEndTheCall) {
  // A criteria column shorter than the data would be read past its texture.
  EXPECT_EQ(failure_of([] {
              gpu_extent(col<float>({1, 2, 3}), {at_least(col<float>({1, 1}), 0)});
            }),
            "index out of bounds: the len is 2 but the index is 2");
  EXPECT_EQ(failure_of([] {
              gpu_histogram(col<float>({1, 2, 3}), 2, 0, 1, {},
                            {categorical(col<std::uint8_t>({1}), {1})});
            }),
            "index out of bounds: the len is 1 but the index is 1");
  // One element more than the largest data texture (8192 x 8192) holds.
  const NumericData huge(std::vector<std::uint8_t>(std::size_t{8192} * 8192 + 1, 7));
  const std::string message = failure_of([&] { gpu_extent(huge); });
  EXPECT_NE(message.find("does not fit the largest data texture"), std::string::npos) << message;
}

TEST(GpuReduce, CriteriaBeyondTheStageLimitEndTheCallAndTheDeviceGoesOn) {
  // Each criterion is a texture of the compute stage, which may see 16 under the default limits:
  // the implementation rejects the dispatch, and a rejected command buffer must end the call
  // before it reaches the queue (there the implementation aborts the process).
  const NumericData data = col<float>({1, 2, 3});
  const CriteriaList many(20, at_least(col<float>({1, 2, 3}), 0));
  const std::string extent = failure_of([&] { gpu_extent(data, many); });
  EXPECT_NE(extent.find("Validation Error"), std::string::npos) << extent;
  const std::string histogram = failure_of([&] { gpu_histogram(data, 4, 0, 4, {}, many); });
  EXPECT_NE(histogram.find("Validation Error"), std::string::npos) << histogram;
  // The same device serves the next reduction.
  const FgBgExtent after = gpu_extent(data, {at_least(col<float>({1, 2, 3}), 2)});
  EXPECT_EQ(text(after.background), text({2, 3}));
}

TEST(GpuReduce, LongColumnRunsTwoDispatches) {
  // One element more than a dispatch covers with the default limits (64 x 65535).
  const std::size_t n = 4'194'241;
  std::vector<float> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(i % 1000) * 0.5f;
  values[n - 2] = 5000.0f;   // the last element of the first dispatch
  values[n - 1] = -7.0f;     // the only element of the second
  const NumericData data(std::move(values));
  std::vector<std::uint8_t> codes(n, 0);
  codes[n - 1] = 1;
  codes[12345] = 1;
  const CriteriaList selection = {categorical(NumericData(codes), {1})};

  const FgBgOutputs partials =
      compute_reduce_fg_bg(context(), data, ReduceMode::of(ReduceKind::Extent), {}, selection);
  // 65535 workgroups, then 1, each answering one (min, max) pair per subset.
  EXPECT_EQ(partials.background.size(), 2u * 65536u);
  EXPECT_EQ(partials.foreground.size(), 2u * 65536u);

  const FgBgExtent gpu = gpu_extent(data, {}, selection);
  const FgBgExtent cpu = cpu_extent_fg_bg(data, {}, selection);
  EXPECT_EQ(gpu.background, cpu.background);
  EXPECT_EQ(gpu.foreground, cpu.foreground);
  EXPECT_EQ(gpu.background, (MinMax{-7.0f, 5000.0f}));
  EXPECT_EQ(gpu.foreground, (MinMax{-7.0f, 172.5f}));  // element 12345 is 345 * 0.5

  const FgBgHistogram gpu_h = gpu_histogram(data, 8, -8.0f, 504.0f, {}, selection);
  const FgBgHistogram cpu_h = cpu_histogram_fg_bg(data, 8, -8.0f, 504.0f, {}, selection);
  EXPECT_EQ(gpu_h.background, cpu_h.background);
  EXPECT_EQ(gpu_h.foreground, cpu_h.foreground);
  EXPECT_EQ(gpu_h.foreground, (std::vector<std::uint32_t>{1, 0, 1, 0, 0, 0, 0, 0}));
}

TEST(GpuReduce, ScalarModesAnswerOneRecordPerWorkgroup) {
  // 70 elements: a full workgroup (values 1..64) and one of six (65..70); the selection keeps the
  // even values. Each mode's partials, per workgroup, background then foreground.
  std::vector<float> values(70);
  std::vector<std::uint8_t> even(70);
  for (std::size_t i = 0; i < 70; ++i) {
    values[i] = static_cast<float>(i + 1);
    even[i] = (i + 1) % 2 == 0 ? 1 : 0;
  }
  const CriteriaList selection = {categorical(NumericData(even), {1})};
  struct Case {
    ReduceKind kind;
    std::vector<float> background, foreground;
  };
  const Case cases[] = {
      {ReduceKind::Min, {1, 65}, {2, 66}},
      {ReduceKind::Max, {64, 70}, {64, 70}},
      {ReduceKind::Sum, {2080, 405}, {1056, 204}},
      {ReduceKind::Count, {64, 6}, {32, 3}},
      {ReduceKind::Extent, {1, 64, 65, 70}, {2, 64, 66, 70}},
      {ReduceKind::Mean, {2080, 64, 405, 6}, {1056, 32, 204, 3}},
  };
  for (const auto& c : cases) {
    const FgBgOutputs out =
        compute_reduce_fg_bg(context(), NumericData(values), ReduceMode::of(c.kind), {}, selection);
    EXPECT_EQ(out.background, c.background) << static_cast<int>(c.kind);
    EXPECT_EQ(out.foreground, c.foreground) << static_cast<int>(c.kind);
  }
}
