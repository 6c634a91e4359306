// Colour modes: length checks, the CPU colour, and the GPU getters against the CPU on the device.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/color_mode.hpp"
#include "core/shader_modules.hpp"
#include "platform/failure.hpp"
#include "tests/cpp/shading_test_support.hpp"

using namespace vorla;

namespace {

// The element type has to be spelled out at the call, as in `col<float>({1, 2, 3})`, because it
// decides which kind of column the `NumericData` holds. Bare integer literals would otherwise
// deduce `int`.
template <class T>
NumericData col(std::initializer_list<T> v) {
  return NumericData(std::vector<T>(v));
}

// Turns a throwing call into a string so that success and failure are compared the same way. Only
// `Failure` is caught; another exception type escapes and fails the test by itself.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.what();
  }
  return "(no failure)";
}

// Lets the cases write a domain as `{{10, 90}}` and a missing one as `{}`. The pair is copied in
// the order given, so a descending domain stays descending.
ColorMode quantitative(NumericData values, QuantitativeColormap cm, bool reverse,
                       std::optional<std::array<float, 2>> domain) {
  std::optional<read::Tuple<float, 2>> d;
  if (domain) d = read::Tuple<float, 2>{(*domain)[0], (*domain)[1]};
  return ColorMode{QuantitativeParams{std::move(values), cm, reverse, d}};
}

}  // namespace

TEST(ColorMode, ValidateLen) {
  const auto three = col<float>({1, 2, 3});
  const auto nine = col<std::uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9});
  struct Case {
    ColorMode mode;
    std::size_t n;
    std::string_view failure;  // empty: passes
  };
  // A uniform colour accepts any element count, so it is tried with 0 and 7. Interleaved values
  // need three per element: nine values pass for 3 elements and fail for 9, where 27 are expected.
  // In the separate-channel case both green (length 1) and blue (length 0) are wrong, and the
  // expected text names green, which pins the order of the checks. A custom palette may be empty
  // without failing the length check.
  const Case cases[] = {
      {ColorMode{UniformRgb{{1, 2, 3}}}, 0, ""},
      {ColorMode{UniformRgb{{1, 2, 3}}}, 7, ""},
      {ColorMode{InstancedRgbInterleavedParams{nine}}, 3, ""},
      {ColorMode{InstancedRgbInterleavedParams{nine}}, 9,
       "assertion `left == right` failed: ColorMode rgb_values has length 9 but layer has 9 "
       "elements (expected 27)\n  left: 9\n right: 27"},
      {ColorMode{InstancedRgbParams{three, col<float>({1}), col<float>({})}}, 3,
       "assertion `left == right` failed: ColorMode g_values has length 1 but layer has 3 "
       "elements\n  left: 1\n right: 3"},
      {ColorMode{InstancedRgbParams{three, three, three}}, 3, ""},
      {ColorMode{CategoricalParams{three, CategoricalColormap::Set1}}, 2,
       "assertion `left == right` failed: ColorMode codes has length 3 but layer has 2 "
       "elements\n  left: 3\n right: 2"},
      {ColorMode{CategoricalCustomParams{three, {}}}, 4,
       "assertion `left == right` failed: ColorMode values has length 3 but layer has 4 "
       "elements\n  left: 3\n right: 4"},
      {quantitative(col<float>({}), QuantitativeColormap::Hot, false, {}), 0, ""},
      {quantitative(col<float>({}), QuantitativeColormap::Hot, false, {}), 1,
       "assertion `left == right` failed: ColorMode values has length 0 but layer has 1 "
       "elements\n  left: 0\n right: 1"},
  };
  for (const auto& c : cases) {
    std::string got = failure_of([&] { c.mode.validate_len(c.n); });
    // The whole message is compared, line breaks included, so rewording an assertion in the
    // library breaks these cases.
    EXPECT_EQ(got, c.failure.empty() ? "(no failure)" : c.failure)
        << c.mode.shader_mode() << " n=" << c.n;
  }
}

TEST(ColorMode, CpuFillColor) {
  // Passed where the mode does not use a domain; the argument is still required by
  // `cpu_fill_color`.
  const std::array<float, 2> unit{0, 1};
  // Expected colour for palette entry `k`. Palette channels are floats in 0..1, scaled by 255 and
  // rounded to nearest; plain truncation could come out one step lower than the colour under test.
  auto c10 = [](std::size_t k) {
    const Rgba& c = palette(CategoricalColormap::Category10)[k];
    return Rgb8{static_cast<std::uint8_t>(std::lround(c[0] * 255)),
                static_cast<std::uint8_t>(std::lround(c[1] * 255)),
                static_cast<std::uint8_t>(std::lround(c[2] * 255))};
  };
  // The same rounding as `c10`, for a colour that was already sampled from a colormap.
  auto bytes = [](const Rgba& c) {
    return Rgb8{static_cast<std::uint8_t>(std::lround(c[0] * 255)),
                static_cast<std::uint8_t>(std::lround(c[1] * 255)),
                static_cast<std::uint8_t>(std::lround(c[2] * 255))};
  };
  const auto cat10 = std::optional<ColorMode>(
      ColorMode{CategoricalParams{col<float>({10, -1, 2.9f, -1.2f}), CategoricalColormap::Category10}});
  // Codes wrap around the ten entries: 10 becomes 0.
  EXPECT_EQ(cpu_fill_color(cat10, 0, unit), c10(0));
  // A negative code wraps from the end, so -1 becomes 9. The plain C++ remainder would give -1 and
  // index before the palette.
  EXPECT_EQ(cpu_fill_color(cat10, 1, unit), c10(9));
  // Fractional codes lose their fraction and are not rounded: 2.9 selects entry 2, not 3.
  EXPECT_EQ(cpu_fill_color(cat10, 2, unit), c10(2));
  EXPECT_EQ(cpu_fill_color(cat10, 3, unit), c10(9));  // -1.2 truncates to -1

  // Integer codes are read as integers: 2^24 + 1 is not rounded to 2^24 (which is 6 mod 10).
  const auto big = std::optional<ColorMode>(ColorMode{CategoricalParams{
      col<std::int32_t>({16777217}), CategoricalColormap::Category10}});
  EXPECT_EQ(cpu_fill_color(big, 0, unit), c10(7));

  // No colour mode at all means black.
  EXPECT_EQ(cpu_fill_color(std::nullopt, 0, unit), (Rgb8{0, 0, 0}));
  // The element index plays no part in a uniform colour, so index 5 is fine.
  EXPECT_EQ(cpu_fill_color(ColorMode{UniformRgb{{9, 8, 7}}}, 5, unit), (Rgb8{9, 8, 7}));
  // Float channels are taken on the 0..255 scale, rounded and clamped: 127.6 becomes 128, 300
  // becomes 255 and -4 becomes 0. A bare cast of the last two to a byte would be undefined.
  EXPECT_EQ(cpu_fill_color(ColorMode{InstancedRgbParams{col<float>({127.6f}), col<float>({300}),
                                                        col<float>({-4})}},
                           0, unit),
            (Rgb8{128, 255, 0}));
  // Element 1 starts at value 3 * 1, so it reads the second triple: 4, 5, 6.
  EXPECT_EQ(cpu_fill_color(
                ColorMode{InstancedRgbInterleavedParams{col<std::uint8_t>({1, 2, 3, 4, 5, 6})}}, 1,
                unit),
            (Rgb8{4, 5, 6}));
  // An empty custom palette gives black, whatever the code. It needs its own branch, since
  // wrapping the code by a palette size of zero would divide by zero.
  EXPECT_EQ(cpu_fill_color(ColorMode{CategoricalCustomParams{col<std::int8_t>({3}), {}}}, 0, unit),
            (Rgb8{0, 0, 0}));
  // Wrapping uses the custom palette's own size: with two entries, -1 selects entry 1.
  EXPECT_EQ(cpu_fill_color(ColorMode{CategoricalCustomParams{col<std::int8_t>({3, -1}),
                                                             {{1, 1, 1}, {2, 2, 2}}}},
                           1, unit),
            (Rgb8{2, 2, 2}));

  // Quantitative: an empty domain divides by 1e-20.
  const auto empty_domain =
      quantitative(col<float>({9, 10, 11}), QuantitativeColormap::Greys, false, {{10, 10}});
  const std::array<float, 2> ten{10, 10};
  // With the domain 10..10, value 9 gives -1 / 1e-20, a huge negative number that clamps to 0, the
  // black end of Greys. Value 10 gives exactly 0, also black, and value 11 gives a huge positive
  // number that clamps to 1, white. The division therefore acts as a step just above the domain
  // value.
  EXPECT_EQ(cpu_fill_color(empty_domain, 0, ten), (Rgb8{0, 0, 0}));
  EXPECT_EQ(cpu_fill_color(empty_domain, 1, ten), (Rgb8{0, 0, 0}));
  EXPECT_EQ(cpu_fill_color(empty_domain, 2, ten), (Rgb8{255, 255, 255}));
  // No domain: values are already in 0..1; 2 clamps to 1, and reversed gives the colour at 0.
  const auto clamped = quantitative(col<float>({2}), QuantitativeColormap::Viridis, true, {});
  EXPECT_EQ(cpu_fill_color(clamped, 0, color_domain(clamped)), (Rgb8{0x44, 0x01, 0x54}));
  // A reversed domain maps the colormap reversed.
  const auto reversed =
      quantitative(col<float>({0.25f}), QuantitativeColormap::Greys, false, {{1, 0}});
  // The position is (0.25 - 1) / (0 - 1) = 0.75. The span has to keep its negative sign; replacing
  // every span below 1e-20 with 1e-20 would break reversed domains.
  EXPECT_EQ(cpu_fill_color(reversed, 0, color_domain(reversed)),
            bytes(sample(QuantitativeColormap::Greys, 0.75f)));
}

TEST(ColorMode, PreparedFormsAndBindingIndices) {
  // Getter texts are assembled without the device; only the uploads need one.
  EXPECT_EQ(shader_mode_of(std::nullopt), 0u);
  // An absent mode and a uniform one share number 0, so both can use the same getter.
  EXPECT_EQ(ColorMode{UniformRgb{}}.shader_mode(), 0u);
  EXPECT_EQ((ColorMode{CategoricalCustomParams{}}.shader_mode()), 4u);
  EXPECT_EQ(quantitative({}, QuantitativeColormap::Jet, false, {}).shader_mode(), 5u);

  // Labels take the first binding passed in and the palette the next one. A 16-bit signed column
  // is declared as `texture_2d<i32>`, since WGSL has no 16-bit sampled integer type.
  std::string fill = categorical_wgsl(4, TexelKind::I16);
  EXPECT_NE(fill.find("@group(0) @binding(4) var fill_color_labels: texture_2d<i32>;"),
            std::string::npos);
  EXPECT_NE(fill.find("@group(0) @binding(5) var fill_color_palette: texture_2d<f32>;"),
            std::string::npos);
  EXPECT_NE(fill.find("fn get_fill_color(instance_index: u32) -> vec3<f32>"), std::string::npos);
  std::string stroke = categorical_stroke_wgsl(7, TexelKind::U8);
  EXPECT_NE(stroke.find("@group(0) @binding(7) var stroke_color_labels: texture_2d<u32>;"),
            std::string::npos);
  EXPECT_NE(stroke.find("@group(0) @binding(8) var stroke_color_palette: texture_2d<f32>;"),
            std::string::npos);
  // Fill and stroke getters are joined into one module, so a fill name left in the stroke text
  // could be declared twice and stop the module from compiling.
  EXPECT_EQ(stroke.find("fill_color"), std::string::npos);
  EXPECT_EQ(fill.substr(0, 2), "//");
}

// ---- On the device ------------------------------------------------------------------------------

namespace {

// Copies one prepared mode into either the fill or the stroke fields and leaves the other set
// untouched. Both calls are needed on the same `u` before a run whose module holds both getters.
void put_uniforms(test::TestUniforms& u, const PreparedColorMode& p, bool stroke) {
  float* color = stroke ? u.stroke_color : u.fill_color;
  float* domain = stroke ? u.stroke_color_domain : u.fill_color_domain;
  for (int k = 0; k < 4; ++k) color[k] = p.color[k];
  domain[0] = p.domain[0];
  domain[1] = p.domain[1];
  (stroke ? u.stroke_color_reverse : u.fill_color_reverse) = p.reverse;
}

// Draws doubles and casts them, so integer columns truncate toward zero. That is why some byte
// columns use 255.9 as the upper bound: it makes 255 reachable. The bounds must fit `T`, because
// an out-of-range cast from floating point is undefined.
template <class T>
NumericData random_column(std::mt19937& rng, std::size_t n, double lo, double hi) {
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<T> v(n);
  for (auto& x : v) x = static_cast<T>(d(rng));
  return NumericData(std::move(v));
}

}  // namespace

// Holds the GPU context for one test; gtest builds a new fixture object for each test, so no
// device state carries over between them.
class ColorModeOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = test::make_context();
    // A fatal assertion here makes gtest skip the test body, which dereferences `ctx_` without
    // checking it. A machine without an adapter thus reports a failure, not a skipped test.
    ASSERT_TRUE(ctx_) << "no GPU adapter";
  }

  // Fill and stroke getters in one module (first bindings 2 and after the fill's textures); each
  // element's GPU colour must be the CPU colour within one step of 255.
  void expect_agreement(const std::optional<ColorMode>& fill, const std::optional<ColorMode>& stroke,
                        std::size_t n, const std::string& what) {
    WGPUDevice device = ctx_->device.get();
    WGPUQueue queue = ctx_->queue.get();
    // The fill is prepared first because its texture count decides where the stroke's bindings
    // begin. Three separate channels, for example, take bindings 2, 3 and 4, and the stroke then
    // starts at 5. The same numbers are written into the shader text and used for the bound
    // textures below, so the two must not drift apart.
    PreparedColorMode pf = prepare_color_mode(device, queue, fill, 2);
    const auto stroke_first = static_cast<std::uint32_t>(2 + pf.textures.size());
    PreparedColorMode ps = prepare_stroke_color(device, queue, stroke, stroke_first);
    test::TestUniforms u;
    put_uniforms(u, pf, false);
    put_uniforms(u, ps, true);
    auto bound = test::consecutive(2, pf.textures);
    for (auto b : test::consecutive(stroke_first, ps.textures)) bound.push_back(b);
    // Both getters are in the module for both runs, even though each run calls one of them. A
    // clash of names or bindings between fill and stroke therefore shows up as well.
    const std::string body = pf.wgsl + "\n" + ps.wgsl;
    for (bool is_stroke : {false, true}) {
      const auto& mode = is_stroke ? stroke : fill;
      // `i` is the element index inside the compute shader. The getter returns three channels, so
      // a zero fills the fourth.
      auto gpu = test::run_compute(
          *ctx_, body, is_stroke ? "vec4<f32>(get_stroke_color(i), 0.0)" : "vec4<f32>(get_fill_color(i), 0.0)",
          n, bound, u);
      for (std::size_t i = 0; i < n; ++i) {
        // The CPU side takes its domain from the mode itself, while the shader reads the one
        // stored in the uniforms, so a wrongly prepared domain also shows up as a difference.
        Rgb8 cpu = cpu_fill_color(mode, i, color_domain(mode));
        // The GPU value is not rounded but the CPU one is, so rounding alone can account for half
        // a step: 0.5 * 255 is 127.5 against 128. A failed assertion returns from this helper
        // only, and the caller goes on with its next case.
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(gpu[i][k] * 255.0f, cpu[k], 1.0f)
              << what << (is_stroke ? " stroke" : " fill") << " element " << i << " channel " << k;
      }
    }
  }
  // Empty until `SetUp` fills it.
  std::optional<GpuContext> ctx_;
};

TEST_F(ColorModeOnDevice, GettersAgreeWithTheCpu) {
  // A fixed seed repeats the same columns from run to run with a given standard library; the
  // distribution's algorithm may differ between libraries.
  std::mt19937 rng(8);
  const std::size_t n = 300;
  auto f32 = [&](double lo, double hi) { return random_column<float>(rng, n, lo, hi); };
  struct Case {
    std::string what;
    std::optional<ColorMode> fill, stroke;
  };
  // Each case pairs two modes, often with different column types, so that differing texture types
  // meet in one module. The wide integer codes check that wrapping comes before narrowing: 2^32 +
  // 1 wraps to 17 among Tableau20's 20 entries, but cut to 32 bits first it would be 1. Using
  // Viridis for fill and stroke checks that its shader function is not defined twice. The
  // quantitative ranges reach past their domains on both sides, so clamping is exercised at both
  // ends.
  std::vector<Case> cases = {
      {"absent / uniform", std::nullopt, ColorMode{UniformRgb{{200, 100, 50}}}},
      {"instanced rgb u8 / f64",
       ColorMode{InstancedRgbParams{random_column<std::uint8_t>(rng, n, 0, 255.9),
                                    random_column<std::uint8_t>(rng, n, 0, 255.9),
                                    random_column<std::uint8_t>(rng, n, 0, 255.9)}},
       ColorMode{InstancedRgbParams{random_column<double>(rng, n, 0, 255),
                                    random_column<std::int16_t>(rng, n, 0, 255),
                                    random_column<float>(rng, n, 0, 255)}}},
      {"interleaved u16 / f32",
       ColorMode{InstancedRgbInterleavedParams{random_column<std::uint16_t>(rng, 3 * n, 0, 255)}},
       ColorMode{InstancedRgbInterleavedParams{random_column<float>(rng, 3 * n, 0, 255)}}},
      {"categorical i32 / f32 codes, negative and out of range",
       ColorMode{CategoricalParams{random_column<std::int32_t>(rng, n, -50, 50),
                                   CategoricalColormap::Category10}},
       ColorMode{CategoricalParams{f32(-30, 30), CategoricalColormap::Set3}}},
      {"categorical u32 above 2^31 / i64 beyond 32 bits",
       ColorMode{CategoricalParams{random_column<std::uint32_t>(rng, n, 0, 4294967295.0),
                                   CategoricalColormap::Paired}},
       ColorMode{CategoricalParams{random_column<std::int64_t>(rng, n, -1e12, 1e12),
                                   CategoricalColormap::Tableau20}}},
      {"categorical custom / empty custom",
       ColorMode{CategoricalCustomParams{random_column<std::int8_t>(rng, n, -100, 100),
                                         {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}}},
       ColorMode{CategoricalCustomParams{random_column<std::uint8_t>(rng, n, 0, 9), {}}}},
      {"quantitative, one colormap twice in one module",
       quantitative(f32(-0.2, 1.2), QuantitativeColormap::Viridis, false, {}),
       quantitative(f32(0, 100), QuantitativeColormap::Viridis, true, {{10, 90}})},
      {"quantitative reversed domain / empty domain",
       quantitative(random_column<std::int16_t>(rng, n, -100, 100), QuantitativeColormap::Jet,
                    false, {{50, -50}}),
       quantitative(random_column<std::uint8_t>(rng, n, 0, 20), QuantitativeColormap::Hot, false,
                    {{10, 10}})},
  };
  for (const auto& c : cases) expect_agreement(c.fill, c.stroke, n, c.what);
}

TEST_F(ColorModeOnDevice, UniformValuesAndTextures) {
  WGPUDevice device = ctx_->device.get();
  WGPUQueue queue = ctx_->queue.get();
  // An absent mode must prepare exactly as uniform black, field by field, so that later steps need
  // no separate case for it.
  auto absent = prepare_color_mode(device, queue, std::nullopt, 0);
  auto black = prepare_color_mode(device, queue, ColorMode{UniformRgb{{0, 0, 0}}}, 0);
  EXPECT_EQ(absent.wgsl, black.wgsl);
  EXPECT_EQ(absent.color, black.color);
  EXPECT_EQ(absent.domain, black.domain);
  EXPECT_EQ(absent.shader_mode, black.shader_mode);
  EXPECT_EQ(absent.reverse, black.reverse);
  EXPECT_TRUE(absent.textures.empty());

  // Three columns of different types show that each channel picks its own texture type, and that
  // bindings run on from 4 in the order red, green, blue.
  auto rgb = prepare_color_mode(
      device, queue,
      ColorMode{InstancedRgbParams{col<std::uint8_t>({1}), col<std::int8_t>({1}), col<float>({1})}},
      4);
  ASSERT_EQ(rgb.textures.size(), 3u);
  // The sample type must match the declaration in the shader text: Uint with `u32`, Sint with
  // `i32`, UnfilterableFloat with `f32`. WebGPU rejects a pipeline in which they disagree.
  EXPECT_EQ(rgb.textures[0].sample_type, WGPUTextureSampleType_Uint);
  EXPECT_EQ(rgb.textures[1].sample_type, WGPUTextureSampleType_Sint);
  EXPECT_EQ(rgb.textures[2].sample_type, WGPUTextureSampleType_UnfilterableFloat);
  EXPECT_NE(rgb.wgsl.find("@binding(4) var fill_color_r: texture_2d<u32>"), std::string::npos);
  EXPECT_NE(rgb.wgsl.find("@binding(5) var fill_color_g: texture_2d<i32>"), std::string::npos);
  EXPECT_NE(rgb.wgsl.find("@binding(6) var fill_color_b: texture_2d<f32>"), std::string::npos);

  auto q = prepare_stroke_color(
      device, queue, quantitative(col<float>({1}), QuantitativeColormap::Plasma, true, {{2, 3}}), 9);
  EXPECT_EQ(q.shader_mode, 5u);
  EXPECT_EQ(q.reverse, 1u);
  // The domain is passed on as given; the reversal travels separately in `reverse` and does not
  // swap the two ends.
  EXPECT_EQ(q.domain, (std::array<float, 2>{2, 3}));
  EXPECT_NE(q.wgsl.find("@binding(9) var stroke_color_values: texture_2d<f32>"), std::string::npos);
  EXPECT_NE(q.wgsl.find("return plasma(x).rgb;"), std::string::npos);
  // The stroke getter must read its own domain, as fill and stroke may have different ones in the
  // same uniforms.
  EXPECT_NE(q.wgsl.find("u.stroke_color_domain.x"), std::string::npos);
}

// ---- Reading from a request ---------------------------------------------------------------------

namespace {

// Gives either the value or the displayed error. Parsing happens inside the `try` too, so a
// `read::Error` raised there is also returned as text.
template <class T>
std::variant<T, std::string> read_text(std::string_view text) {
  try {
    return read::from_json<T>(read::Json::parse(text));
  } catch (const read::Error& e) {
    return e.display();
  }
}

// An input that is accepted gives "(read)", so a case that should have failed shows a plain
// mismatch instead of throwing.
template <class T>
std::string message_of(std::string_view text) {
  auto got = read_text<T>(text);
  if (auto* m = std::get_if<std::string>(&got)) return *m;
  return "(read)";
}

}  // namespace

TEST(ColorModeRead, EquivalentFormsOfOneColour) {
  // The accepted spellings: members in either order, a two-element array, and a variant name
  // written as a one-key map holding null. The unknown member `extra` is ignored.
  const std::string_view forms[] = {
      R"({"color_mode": "UniformRgb", "color_params": [255, 0, 0]})",
      R"({"color_params": [255, 0, 0], "color_mode": "UniformRgb"})",
      R"(["UniformRgb", [255, 0, 0]])",
      R"({"color_mode": {"UniformRgb": null}, "color_params": [255, 0, 0], "extra": {"x": [1]}})",
  };
  for (auto text : forms) {
    auto got = read_text<std::optional<ColorMode>>(text);
    ASSERT_TRUE(std::holds_alternative<std::optional<ColorMode>>(got))
        << text << ": " << std::get<std::string>(got);
    const auto& mode = std::get<0>(got);
    ASSERT_TRUE(mode);
    // Index 0 is `UniformRgb`, the first alternative of `kind`. Checking it first stops the test
    // before the `std::get` below could throw.
    ASSERT_EQ(mode->kind.index(), 0u) << text;
    EXPECT_EQ(std::get<UniformRgb>(mode->kind).rgb, (Rgb8{255, 0, 0})) << text;
  }
  // JSON null reads as an absent mode and is not an error.
  auto none = read_text<std::optional<ColorMode>>("null");
  ASSERT_TRUE(std::holds_alternative<std::optional<ColorMode>>(none));
  EXPECT_FALSE(std::get<0>(none));
}

TEST(ColorModeRead, KindsAndRecords) {
  // `reverse` and `domain` are left out and take their defaults, false and none. If the text
  // failed to read, the outer `std::get` would throw and gtest would report that as a failure.
  auto q = std::get<ColorMode>(read_text<ColorMode>(
      R"({"color_mode": "Quantitative", "color_params": {"values": ["Float32", [0.5]], "colormap": "Viridis", "other": null}})"));
  const auto& qp = std::get<QuantitativeParams>(q.kind);
  EXPECT_EQ(qp.colormap, QuantitativeColormap::Viridis);
  EXPECT_FALSE(qp.reverse);
  EXPECT_FALSE(qp.domain);

  // The array form fills fields by position: values, colormap, reverse, domain. The descending
  // domain must come back unsorted, since its order reverses the colormap.
  auto qa = std::get<ColorMode>(read_text<ColorMode>(
      R"(["Quantitative", [["Uint8", [1]], {"Magma": null}, true, [10, -2.5]]])"));
  const auto& qap = std::get<QuantitativeParams>(qa.kind);
  EXPECT_EQ(qap.colormap, QuantitativeColormap::Magma);
  EXPECT_TRUE(qap.reverse);
  ASSERT_TRUE(qap.domain);
  EXPECT_EQ((*qap.domain)[0], 10.0f);
  EXPECT_EQ((*qap.domain)[1], -2.5f);
  // Trailing optional fields may also be missing from an array; two elements are enough here,
  // while the failure cases show that one is not.
  auto short_quant = std::get<ColorMode>(
      read_text<ColorMode>(R"(["Quantitative", [["Uint8", [1]], "Reds"]])"));
  EXPECT_FALSE(std::get<QuantitativeParams>(short_quant.kind).reverse);
  EXPECT_FALSE(std::get<QuantitativeParams>(short_quant.kind).domain);

  // The two forms can be mixed: the outer record is an object and its parameters are an array.
  auto c = std::get<ColorMode>(read_text<ColorMode>(
      R"({"color_mode": "Categorical", "color_params": [["Int8", [-1]], "Category20b"]})"));
  EXPECT_EQ(std::get<CategoricalParams>(c.kind).colormap, CategoricalColormap::Category20b);

  auto cc = std::get<ColorMode>(read_text<ColorMode>(
      R"({"color_mode": "CategoricalCustom", "color_params": {"values": ["Uint8", [0]], "colormap": [[1, 2, 3], [4, 5, 6]]}})"));
  const auto& ccp = std::get<CategoricalCustomParams>(cc.kind);
  ASSERT_EQ(ccp.colormap.size(), 2u);
  EXPECT_EQ(Rgb8(ccp.colormap[1]), (Rgb8{4, 5, 6}));
  // An empty palette is valid input; such a mode is drawn black.
  auto empty_palette = read_text<ColorMode>(
      R"(["CategoricalCustom", [["Uint8", []], []]])");
  EXPECT_TRUE(std::holds_alternative<ColorMode>(empty_palette));

  // A record with one field still needs its own array, hence the extra pair of brackets around the
  // column.
  auto inter = std::get<ColorMode>(read_text<ColorMode>(
      R"(["InstancedRgbInterleaved", [["Uint8", [1, 2, 3]]]])"));
  EXPECT_EQ(std::get<InstancedRgbInterleavedParams>(inter.kind).rgb_values.size(), 3u);
}

// Pins the exact error texts and, where an input has several faults, which one is reported. An
// unknown variant name is reported even when `color_params` is missing too, and members are read
// in the order written: `g_values` 7 fails before `b_values` 8 is reached.
TEST(ColorModeRead, Failures) {
  const std::string_view kinds =
      "one of `UniformRgb`, `InstancedRgb`, `InstancedRgbInterleaved`, `Categorical`, "
      "`CategoricalCustom`, `Quantitative`";
  // The message is a `std::string`, not a view, because some entries are built by concatenation
  // and a view would outlive the temporary.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({})", "missing field `color_mode`"},
      {R"({"color_mode": "UniformRgb"})", "missing field `color_params`"},
      {R"({"color_params": [1, 2, 3]})", "missing field `color_mode`"},
      {R"({"color_mode": "Nope"})", "unknown variant `Nope`, expected " + std::string(kinds)},
      {R"({"color_mode": "uniformrgb", "color_params": [1, 2, 3]})",
       "unknown variant `uniformrgb`, expected " + std::string(kinds)},
      {R"({"color_mode": 0, "color_params": [1, 2, 3]})",
       "invalid type: integer `0`, expected string or map"},
      {R"({"color_mode": {"UniformRgb": 1}, "color_params": [1, 2, 3]})",
       "invalid type: integer `1`, expected unit"},
      {R"("UniformRgb")", "invalid type: string \"UniformRgb\", expected adjacently tagged enum ColorMode"},
      {R"([])", "invalid length 0, expected adjacently tagged enum ColorMode"},
      {R"(["UniformRgb"])", "invalid length 1, expected adjacently tagged enum ColorMode"},
      {R"([0, [1, 2, 3]])", "invalid type: integer `0`, expected variant identifier"},
      {R"(["UniformRgb", [1, 2, 3], 4])", "invalid length 3, expected fewer elements in array"},
      {R"(["UniformRgb", [256, 0, 0]])", "invalid value: integer `256`, expected u8"},
      {R"(["UniformRgb", [-1, 0, 0]])", "invalid value: integer `-1`, expected u8"},
      {R"(["UniformRgb", [255.0, 0, 0]])", "invalid type: floating point `255.0`, expected u8"},
      {R"(["UniformRgb", [255, 0]])", "invalid length 2, expected a tuple of size 3"},
      {R"(["UniformRgb", [1, 2, 3, 4]])", "invalid length 4, expected fewer elements in array"},
      {R"(["UniformRgb", "red"])", "invalid type: string \"red\", expected a tuple of size 3"},
      {R"(["InstancedRgb", {}])", "missing field `r_values`"},
      // The first failure in reading order wins: g_values before the absent b_values.
      {R"(["InstancedRgb", {"r_values": ["Uint8", []], "g_values": ["Uint8", [300]]}])",
       "invalid value: integer `300`, expected u8"},
      {R"(["InstancedRgb", {"g_values": 7, "b_values": 8, "r_values": ["Uint8", []]}])",
       "invalid type: integer `7`, expected adjacently tagged enum NumericData"},
      {R"(["InstancedRgb", [["Uint8", []]]])",
       "invalid length 1, expected struct InstancedRgbParams with 3 elements"},
      {R"(["InstancedRgbInterleaved", []])",
       "invalid length 0, expected struct InstancedRgbInterleavedParams with 1 element"},
      {R"(["Categorical", [["Uint8", []]]])",
       "invalid length 1, expected struct CategoricalParams with 2 elements"},
      {R"(["Quantitative", [["Uint8", []]]])",
       "invalid length 1, expected struct QuantitativeParams with 4 elements"},
      {R"(["Quantitative", [["Uint8", []], "Reds", false, null, 1]])",
       "invalid length 5, expected fewer elements in array"},
      {R"(["Quantitative", 3])", "invalid type: integer `3`, expected struct QuantitativeParams"},
      {R"(["Quantitative", {"values": ["Uint8", []], "colormap": "Reds", "reverse": 1}])",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["Quantitative", {"values": ["Uint8", []], "colormap": "Reds", "domain": [1]}])",
       "invalid length 1, expected a tuple of size 2"},
      {R"(["Quantitative", {"values": ["Uint8", []], "colormap": 1}])",
       "invalid type: integer `1`, expected string or map"},
      {R"(["Categorical", {"codes": ["Uint8", []], "colormap": "category10"}])",
       "unknown variant `category10`, expected one of `Accent`, `Category10`, `Category20`, "
       "`Category20b`, `Category20c`, `Observable10`, `Dark2`, `Paired`, `Pastel1`, `Pastel2`, "
       "`Set1`, `Set2`, `Set3`, `Tableau10`, `Tableau20`"},
      {R"(["CategoricalCustom", {"values": ["Uint8", []], "colormap": [[1, 2]]}])",
       "invalid length 2, expected a tuple of size 3"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(message_of<ColorMode>(text), message) << text;
}
