// ShaderBuilder substitution, the WGSL library functions and the 20 colormaps, evaluated on the
// device and compared with their CPU twins.
#include <gtest/gtest.h>

#include <cmath>

#include "core/colormaps_categorical.hpp"
#include "core/colormaps_quantitative.hpp"
#include "core/shader_modules.hpp"
#include "platform/failure.hpp"
#include "tests/cpp/shading_test_support.hpp"

using namespace vorla;

namespace {

// Has static storage, so a builder can refer to it without copying; the test below compares the
// data pointers to prove that it does.
constexpr std::string_view kTwice = "a {{x}} b {{x}} c {{y}}";

}  // namespace

TEST(ShaderBuilder, Substitution) {
  // Every occurrence, the text around them byte for byte.
  ShaderBuilder b(kTwice);
  b.define("x", "VALUE");
  // A placeholder that was never defined stays in the text as it is, without an error.
  EXPECT_EQ(b.source(), "a VALUE b VALUE c {{y}}");

  // An absent placeholder changes nothing and keeps referring to the constant.
  ShaderBuilder untouched(kTwice);
  // The three calls look for {{absent}}, {{absent_bidx}} and {{absent_dtype}}. None occurs in the
  // template, so no copy is made.
  untouched.define("absent", "zzz").define_bidx("absent", 3).inject_dtype("absent", ScalarType::F32);
  EXPECT_TRUE(untouched.borrows_template());
  EXPECT_EQ(untouched.source().data(), kTwice.data());
  EXPECT_EQ(untouched.finish(), kTwice);

  // A value may carry a placeholder for a later call; it is not rescanned by its own call.
  ShaderBuilder chained("<{{first}}>");
  // The value contains its own placeholder, so rescanning it would never finish. The text goes
  // from <{{first}}> to <{{second}}{{first}}>, and defining second then gives <2{{first}}>.
  chained.define("first", "{{second}}{{first}}");
  EXPECT_EQ(chained.source(), "<{{second}}{{first}}>");
  chained.define("second", "2");
  EXPECT_EQ(chained.finish(), "<2{{first}}>");
}

TEST(ShaderBuilder, Shorthands) {
  struct Case {
    std::string_view tpl;
    std::function<void(ShaderBuilder&)> call;
    std::string_view expected;
  };
  // define_bidx and inject_dtype append _bidx and _dtype to the name they are given, so callers
  // pass only the stem. The define_u32 rows cover both ends of the range, 0 and 4294967295, which
  // a signed 32-bit conversion would print as -1.
  const Case cases[] = {
      {"@binding({{fill_color_values_bidx}})",
       [](ShaderBuilder& b) { b.define_bidx("fill_color_values", 4); }, "@binding(4)"},
      {"texture_2d<{{fill_color_values_dtype}}>",
       [](ShaderBuilder& b) { b.inject_dtype("fill_color_values", ScalarType::I32); },
       "texture_2d<i32>"},
      {"<{{x_dtype}}{{y_dtype}}>",
       [](ShaderBuilder& b) {
         b.inject_dtype("x", ScalarType::U32).inject_dtype("y", ScalarType::F32);
       },
       "<u32f32>"},
      {"{{n}}", [](ShaderBuilder& b) { b.define_u32("n", 0); }, "0"},
      {"{{n}}", [](ShaderBuilder& b) { b.define_u32("n", 4294967295u); }, "4294967295"},
  };
  for (const auto& c : cases) {
    ShaderBuilder b(c.tpl);
    c.call(b);
    EXPECT_EQ(b.finish(), c.expected) << c.tpl;
  }
}

TEST(ShaderBuilder, LibraryAndTexelCoordSources) {
  ShaderBuilder b("{{scale}}{{translate}}{{get_aspect_ratio_mat}}{{flat_texel_coord}}");
  // For these separate placeholders flat_texel_coord is defined by hand, whereas {{layer_library}}
  // further down receives it from define_library alone.
  b.define_library().define("flat_texel_coord", wgsl_flat_texel_coord());
  std::string s = b.finish();
  EXPECT_NE(s.find("fn scale(x: f32, y: f32, z: f32) -> mat4x4<f32>"), std::string::npos);
  EXPECT_NE(s.find("fn translate(x: f32, y: f32, z: f32) -> mat4x4<f32>"), std::string::npos);
  EXPECT_NE(s.find("fn get_aspect_ratio_mat(layer_aspect_ratio: f32, aspect_ratio_mode: u32, "
                   "aspect_ratio_alignment_mode: u32) -> mat4x4<f32>"),
            std::string::npos);
  EXPECT_NE(s.find("fn flat_texel_coord(idx: u32, width: u32) -> vec2<u32>"), std::string::npos);
  EXPECT_EQ(s.find("{{"), std::string::npos);
  // The texel-coordinate source opens with its four comment lines.
  std::string_view ftc = wgsl_flat_texel_coord();
  // Each pass checks one comment line and cuts it off with its newline, so after four passes the
  // text must start directly at the function.
  for (int line = 0; line < 4; ++line) {
    EXPECT_EQ(ftc.substr(0, 2), "//");
    ftc.remove_prefix(ftc.find('\n') + 1);
  }
  EXPECT_EQ(ftc.substr(0, 3), "fn ");

  // The layer library brings all five, each once, and leaves no placeholder.
  ShaderBuilder layer("{{layer_library}}");
  const std::string all = layer.define_library().finish();
  for (std::string_view fn : {"fn scale(", "fn translate(", "fn get_aspect_ratio_mat(",
                              "fn flat_texel_coord(", "fn data_to_unit("}) {
    const std::size_t at = all.find(fn);
    EXPECT_NE(at, std::string::npos) << fn;
    // Searching on from at + 1 finds a second declaration, which WGSL would reject as a duplicate
    // name.
    EXPECT_EQ(all.find(fn, at + 1), std::string::npos) << fn;
  }
  EXPECT_EQ(all.find("{{"), std::string::npos);
}

TEST(ShaderBuilder, ColormapDeclaredOncePerModule) {
  // Two getters using one colormap, and a third using another.
  const std::string viridis = colormap_declaration_placeholder(QuantitativeColormap::Viridis);
  const std::string magma = colormap_declaration_placeholder(QuantitativeColormap::Magma);
  ShaderBuilder b("{{a}}\n{{b}}\n{{c}}");
  // The declarations are resolved last, once all getter texts are in place. Viridis has then come
  // in twice, yet must end up declared once, because a WGSL module cannot hold two functions of
  // the same name.
  b.define("a", viridis).define("b", viridis).define("c", magma).declare_colormaps_once();
  std::string s = b.finish();
  auto count = [&](std::string_view what) {
    int n = 0;
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("fn viridis("), 1);
  EXPECT_EQ(count("fn magma("), 1);
  EXPECT_EQ(count("{{"), 0);
}

TEST(Colormaps, CpuSamplerEdgeCases) {
  // Splits 0xRRGGBB into channels over 255 with alpha 1; 0x440154 becomes 68/255, 1/255 and
  // 84/255.
  auto hex = [](int rgb) {
    return Rgba{((rgb >> 16) & 255) / 255.0f, ((rgb >> 8) & 255) / 255.0f, (rgb & 255) / 255.0f,
                1.0f};
  };
  EXPECT_EQ(sample(QuantitativeColormap::Viridis, 0.0f), hex(0x440154));
  EXPECT_EQ(sample(QuantitativeColormap::Viridis, 1.0f), hex(0xfde725));
  EXPECT_EQ(sample(QuantitativeColormap::Viridis, 0.13f), hex(0x472c7a));
  // Greys is not linear: 0.25 gives 0.15625, not 0.25. Both expected values fit 3x² - 2x³, here
  // 0.1875 - 0.03125.
  EXPECT_EQ(sample(QuantitativeColormap::Greys, 0.5f), (Rgba{0.5f, 0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(sample(QuantitativeColormap::Greys, 0.25f), (Rgba{0.15625f, 0.15625f, 0.15625f, 1.0f}));
  // At 0.25 Jet lies halfway between the two colours below, so red is (0 + 5) / 2 = 2.5 and green
  // (60 + 255) / 2 = 157.5, each over 255. The tolerance absorbs float rounding in the blend.
  Rgba jet = sample(QuantitativeColormap::Jet, 0.25f);
  Rgba a = hex(0x003caa), c = hex(0x05ffff);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(jet[k], (a[k] + c[k]) / 2, 1e-6) << k;
  for (std::size_t i = 0; i < kQuantitativeColormapCount; ++i) {
    auto cm = static_cast<QuantitativeColormap>(i);
    // Positions outside 0 to 1 are not clamped to the end colours but give transparent black,
    // alpha included.
    EXPECT_EQ(sample(cm, -0.1f), (Rgba{0, 0, 0, 0})) << quantitative_colormap_name(cm);
    EXPECT_EQ(sample(cm, 1.1f), (Rgba{0, 0, 0, 0})) << quantitative_colormap_name(cm);
  }
}

TEST(Colormaps, Palettes) {
  // Listed in enumerator order, as the loop casts its index to the enum. A new categorical
  // colormap needs its size here at the same position.
  const std::size_t sizes[] = {8, 10, 20, 20, 20, 10, 8, 12, 9, 8, 9, 8, 12, 10, 20};
  for (std::size_t i = 0; i < kCategoricalColormapCount; ++i)
    EXPECT_EQ(palette(static_cast<CategoricalColormap>(i)).size(), sizes[i]) << i;
  auto c10 = palette(CategoricalColormap::Category10);
  EXPECT_EQ(c10[0], (Rgba{31 / 255.0f, 119 / 255.0f, 180 / 255.0f, 1.0f}));
  // A constant: two calls hand out the same list.
  EXPECT_EQ(palette(CategoricalColormap::Tableau20).data(),
            palette(CategoricalColormap::Tableau20).data());
  // Name lookup is case-sensitive, and an unknown name gives nullopt instead of throwing.
  EXPECT_EQ(categorical_colormap_from_name("Category20b"), CategoricalColormap::Category20b);
  EXPECT_EQ(categorical_colormap_from_name("category20b"), std::nullopt);
  EXPECT_EQ(quantitative_colormap_from_name("Viridis"), QuantitativeColormap::Viridis);
}

// ---- On the device ------------------------------------------------------------------------------

class ShaderModulesOnDevice : public ::testing::Test {
 protected:
  // The assertion ends the test before its body when no context could be made, so the bodies use
  // ctx_ unchecked.
  void SetUp() override {
    ctx_ = test::make_context();
    ASSERT_TRUE(ctx_) << "no GPU adapter";
  }
  std::optional<GpuContext> ctx_;
};

TEST_F(ShaderModulesOnDevice, EveryColormapFunctionCompilesAlone) {
  for (std::size_t i = 0; i < kQuantitativeColormapCount; ++i) {
    auto cm = static_cast<QuantitativeColormap>(i);
    // Each source must be complete by itself: it goes to the device with nothing added in front.
    auto [source, name] = wgsl_source_and_name(cm);
    EXPECT_EQ(source.substr(0, 2), "//") << name;
    EXPECT_NO_THROW(create_shader_module(ctx_->device.get(), name, source)) << name;
  }
}

TEST_F(ShaderModulesOnDevice, ColormapRampsMatchTheCpuSampler) {
  // One dispatch: element i evaluates colormap i / 256 at step i % 256.
  std::string body;
  std::string cases;
  for (std::size_t i = 0; i < kQuantitativeColormapCount; ++i) {
    // Collects every colormap's function and a switch case that calls it, so one module covers
    // them all. The default case returns -1, which no colour channel can match.
    auto [source, name] = wgsl_source_and_name(static_cast<QuantitativeColormap>(i));
    body += std::string(source) + "\n";
    cases += "        case " + std::to_string(i) + "u: { return " + std::string(name) + "(x); }\n";
  }
  body += "fn ramp(i: u32) -> vec4<f32> {\n    let x = f32(i % 256u) / 255.0;\n"
          "    switch (i / 256u) {\n" + cases + "        default: { return vec4<f32>(-1.0); }\n"
          "    }\n}\n";
  // Element 300, for example, is colormap 1 at step 44, so x = 44/255. Dividing by 255 rather than
  // 256 makes the last step reach exactly 1.
  const std::size_t n = 256 * kQuantitativeColormapCount;
  auto gpu = test::run_compute(*ctx_, body, "ramp(i)", n, {});
  for (std::size_t i = 0; i < n; ++i) {
    auto cm = static_cast<QuantitativeColormap>(i / 256);
    Rgba cpu = sample(cm, static_cast<float>(i % 256) / 255.0f);
    // The device may round differently from the CPU, so a difference of up to one 8-bit colour
    // step is accepted.
    for (int k = 0; k < 4; ++k)
      ASSERT_NEAR(gpu[i][k], cpu[k], 1.0 / 255.0)
          << quantitative_colormap_name(cm) << " step " << i % 256 << " channel " << k;
  }
}

TEST_F(ShaderModulesOnDevice, AspectRatioMatrix) {
  // Columns 0 and 3 of get_aspect_ratio_mat: the x scale and the translation.
  std::string body = std::string(wgsl_scale()) + std::string(wgsl_translate()) +
                     std::string(wgsl_get_aspect_ratio_mat()) + R"(
fn case_mat(i: u32) -> mat4x4<f32> {
    switch (i / 2u) {
        case 0u: { return get_aspect_ratio_mat(2.0, 1u, 1u); }
        case 1u: { return get_aspect_ratio_mat(0.5, 2u, 2u); }
        case 2u: { return get_aspect_ratio_mat(0.5, 1u, 0u); }
        default: { return get_aspect_ratio_mat(2.0, 0u, 1u); }
    }
}
fn column(i: u32) -> vec4<f32> {
    let m = case_mat(i);
    if (i % 2u == 0u) {
        return vec4<f32>(m[0][0], m[1][1], m[2][2], m[3][3]);
    }
    return m[3];
}
)";
  // Eight elements cover four cases of two columns each: i / 2 picks the case, an even i returns
  // the diagonal and an odd i the translation.
  auto out = test::run_compute(*ctx_, body, "column(i)", 8, {});
  using V = std::array<float, 4>;
  // With r = 2, contain scales x by 1/2 and shifts it by -0.5, so -1..1 becomes -1..0, flush with
  // the start. With r = 0.5, cover scales x by 2 and shifts it by -1, giving -3..1, flush with the
  // end. Contain with r = 0.5 shrinks y instead, and centring needs no shift.
  const V expected[] = {
      {0.5f, 1, 1, 1}, {-0.5f, 0, 0, 1},  // contain, r = 2, start
      {2, 1, 1, 1},    {-1, 0, 0, 1},     // cover, r = 0.5, end
      {1, 0.5f, 1, 1}, {0, 0, 0, 1},      // contain, r = 0.5, centre
      {1, 1, 1, 1},    {0, 0, 0, 1},      // ignore
  };
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out[i][k], expected[i][k]) << i << "/" << k;
}

TEST_F(ShaderModulesOnDevice, UnfilledPlaceholderIsRejectedByTheDevice) {
  // The builder accepts a template with a placeholder left in it; the error appears as a Failure
  // only when a module is created from the text.
  EXPECT_THROW(create_shader_module(ctx_->device.get(), "bad", ShaderBuilder("fn f() -> {{t}} {}")),
               Failure);
}
