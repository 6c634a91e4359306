// Size and opacity modes: length checks, the wrappers' getters, and per-element getters on the
// device against the CPU values.
#include <gtest/gtest.h>

#include "core/scalar_mode.hpp"
#include "platform/failure.hpp"
#include "tests/cpp/shading_test_support.hpp"

using namespace vorla;

namespace {

// T sets the column's stored element type, which the tests vary to cover several texture formats.
// Naming it also lets col<float>({}) make an empty column, where there is no value to deduce a
// type from.
template <class T>
NumericData col(std::initializer_list<T> v) {
  return NumericData(std::vector<T>(v));
}

}  // namespace

// A uniform mode fits a layer of whatever length, while a per-element column must match the
// layer's length exactly. Both lengths appear in the message, the column's as left and the layer's
// as right.
TEST(ScalarMode, ValidateLen) {
  EXPECT_NO_THROW(SizeMode{UniformSize{3}}.validate_len(0));
  EXPECT_NO_THROW(OpacityMode{UniformOpacity{0.5f}}.validate_len(9));
  // An empty column is valid for an empty layer, since 0 equals 0.
  EXPECT_NO_THROW(SizeMode{InstancedSizeParams{col<float>({})}}.validate_len(0));
  try {
    SizeMode{InstancedSizeParams{col<float>({1, 2})}}.validate_len(3);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "assertion `left == right` failed: SizeMode values has length 2 but "
                           "layer has 3 elements\n  left: 2\n right: 3");
  }
  try {
    // A layer without elements is no exemption: one value against zero elements still fails.
    OpacityMode{InstancedOpacityParams{col<std::uint8_t>({1})}}.validate_len(0);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "assertion `left == right` failed: OpacityMode values has length 1 but "
                           "layer has 0 elements\n  left: 1\n right: 0");
  }
}

TEST(ScalarMode, GetterTexts) {
  // The arguments are the function's name, its index parameter, the texture variable and the field
  // of the uniforms u. The per-element text still carries its binding and type placeholders, which
  // the prepare functions fill in, as WrappersAndTheirValues checks.
  auto t = scalar_getter_texts("get_stroke_width", "poly_index", "stroke_width_values",
                               "stroke_width");
  EXPECT_NE(t.uniform.find("fn get_stroke_width(poly_index: u32) -> f32 {\n    return u.stroke_width;"),
            std::string::npos);
  EXPECT_NE(t.per_element.find("@group(0) @binding({{stroke_width_values_bidx}}) var "
                               "stroke_width_values: texture_2d<{{stroke_width_values_dtype}}>;"),
            std::string::npos);
  EXPECT_EQ(t.per_element.find('$'), std::string::npos);
}

class ScalarModeOnDevice : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests dereference ctx_ without
  // checking it. A machine without an adapter therefore fails these tests rather than skipping
  // them.
  void SetUp() override {
    ctx_ = test::make_context();
    ASSERT_TRUE(ctx_) << "no GPU adapter";
  }
  std::optional<GpuContext> ctx_;
};

TEST_F(ScalarModeOnDevice, WrappersAndTheirValues) {
  WGPUDevice d = ctx_->device.get();
  WGPUQueue q = ctx_->queue.get();
  // A missing mode acts as a uniform of 1: the getter reads u.fill_opacity and no texture is made,
  // so the binding number 2 goes unused.
  auto absent = prepare_fill_opacity_mode(d, q, std::nullopt, 2);
  EXPECT_EQ(absent.value, 1.0f);
  EXPECT_FALSE(absent.texture);
  EXPECT_NE(absent.wgsl.find("fn get_fill_opacity(color_index: u32) -> f32"), std::string::npos);
  EXPECT_NE(absent.wgsl.find("return u.fill_opacity;"), std::string::npos);

  auto quarter = prepare_stroke_opacity_mode(d, q, OpacityMode{UniformOpacity{0.25f}}, 2);
  EXPECT_EQ(quarter.value, 0.25f);
  EXPECT_FALSE(quarter.texture);

  // An unsigned byte column needs an integer texture, so the sample type and the declared
  // texture_2d<u32> must agree. The uniform value stays at 1 although the getter reads the
  // texture.
  auto sizes = prepare_stroke_width_mode(d, q, SizeMode{InstancedSizeParams{col<std::uint8_t>({4})}}, 6);
  ASSERT_TRUE(sizes.texture);
  EXPECT_EQ(sizes.value, 1.0f);
  EXPECT_EQ(sizes.texture->sample_type, WGPUTextureSampleType_Uint);
  EXPECT_NE(sizes.wgsl.find("@group(0) @binding(6) var stroke_width_values: texture_2d<u32>;"),
            std::string::npos);
}

// Every input here is exactly representable as f32, including the double and int16 columns, so the
// device and CPU values can be compared with EXPECT_EQ instead of a tolerance.
TEST_F(ScalarModeOnDevice, GettersAgreeWithTheCpu) {
  WGPUDevice d = ctx_->device.get();
  WGPUQueue q = ctx_->queue.get();
  const SizeMode radius{InstancedSizeParams{col<double>({0.5, 7.25, 1e3, -2})}};
  const SizeMode width{InstancedSizeParams{col<std::int16_t>({-3, 0, 12, 300})}};
  const OpacityMode fill{UniformOpacity{0.75f}};
  const OpacityMode stroke{InstancedOpacityParams{col<float>({0, 0.25f, 0.5f, 1})}};
  auto pr = prepare_point_radius_mode(d, q, radius, 2);
  auto pw = prepare_stroke_width_mode(d, q, width, 3);
  // Fill and stroke are both given binding 4. That works because fill is uniform and declares no
  // texture; were it a column too, the two declarations would collide in the joined module.
  auto pf = prepare_fill_opacity_mode(d, q, fill, 4);
  auto ps = prepare_stroke_opacity_mode(d, q, stroke, 4);
  test::TestUniforms u;
  // Each prepared value has to be copied into its own uniform field, since a uniform getter reads
  // its result from there.
  u.point_radius = pr.value;
  u.stroke_width = pw.value;
  u.fill_opacity = pf.value;
  u.stroke_opacity = ps.value;
  // The four getters share one module and fill the four channels of out[i]. The binding numbers in
  // the texture list must repeat those passed to the prepare calls, and the pointers borrow from
  // pr, pw and ps.
  auto out = test::run_compute(
      *ctx_, pr.wgsl + pw.wgsl + pf.wgsl + ps.wgsl,
      "vec4<f32>(get_point_radius(i), get_stroke_width(i), get_fill_opacity(i), get_stroke_opacity(i))",
      4, {{2, &*pr.texture}, {3, &*pw.texture}, {4, &*ps.texture}}, u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i][0], cpu_size(radius, i)) << i;
    EXPECT_EQ(out[i][1], cpu_size(width, i)) << i;
    EXPECT_EQ(out[i][2], cpu_opacity(fill, i)) << i;
    EXPECT_EQ(out[i][3], cpu_opacity(stroke, i)) << i;
  }
}

// ---- Reading from a request ---------------------------------------------------------------------

namespace {

// Gives the parsed value or the reader's error text. A test takes the alternative it expects with
// std::get, which throws if parsing went the other way.
template <class T>
std::variant<T, std::string> read_text(std::string_view text) {
  try {
    return read::from_json<T>(read::Json::parse(text));
  } catch (const read::Error& e) {
    return e.display();
  }
}

}  // namespace

TEST(ScalarModeRead, SizesAndOpacities) {
  // An object with tag and content keys and a two-element array are both accepted. The per-element
  // case puts size_params before size_mode, so the reader can't rely on the tag coming first.
  auto size = std::get<SizeMode>(read_text<SizeMode>(R"({"size_mode": "UniformSize", "size_params": 3})"));
  EXPECT_EQ(std::get<UniformSize>(size.kind).value, 3.0f);
  auto opacity =
      std::get<OpacityMode>(read_text<OpacityMode>(R"(["UniformOpacity", 0.5])"));
  EXPECT_EQ(std::get<UniformOpacity>(opacity.kind).value, 0.5f);
  auto per = std::get<SizeMode>(
      read_text<SizeMode>(R"({"size_params": {"values": ["Uint8", [1, 2]]}, "size_mode": "InstancedSize"})"));
  EXPECT_EQ(std::get<InstancedSizeParams>(per.kind).values.size(), 2u);
  auto none = std::get<std::optional<OpacityMode>>(read_text<std::optional<OpacityMode>>("null"));
  EXPECT_FALSE(none);

  // In order: a numeric string is not converted to f32, a struct given as an array needs its one
  // element, an unknown tag lists the valid ones, and a bare boolean is neither accepted form.
  const std::pair<std::string_view, std::string_view> size_failures[] = {
      {R"(["UniformSize", "3"])", "invalid type: string \"3\", expected f32"},
      {R"(["InstancedSize", []])", "invalid length 0, expected struct InstancedSizeParams with 1 element"},
      {R"(["Uniform", 1])", "unknown variant `Uniform`, expected `UniformSize` or `InstancedSize`"},
      {R"(true)", "invalid type: boolean `true`, expected adjacently tagged enum SizeMode"},
  };
  for (auto [text, message] : size_failures)
    EXPECT_EQ(std::get<std::string>(read_text<SizeMode>(text)), message) << text;
  EXPECT_EQ(std::get<std::string>(read_text<OpacityMode>(R"({"opacity_mode": "UniformOpacity"})")),
            "missing field `opacity_params`");
  EXPECT_EQ(std::get<std::string>(read_text<OpacityMode>(R"(["InstancedOpacity", 1])")),
            "invalid type: integer `1`, expected struct InstancedOpacityParams");
}

TEST_F(ScalarModeOnDevice, EveryWrapperAndFormCompiles) {
  WGPUDevice d = ctx_->device.get();
  WGPUQueue q = ctx_->queue.get();
  // One signed byte column serves sizes and opacities alike. Its value 2 is also expected back as
  // an opacity, so the getters do not clamp to 1.
  const auto column = col<std::int8_t>({1, 2});
  const std::optional<SizeMode> sizes[] = {std::nullopt, SizeMode{UniformSize{2}},
                                           SizeMode{InstancedSizeParams{column}}};
  const std::optional<OpacityMode> opacities[] = {std::nullopt, OpacityMode{UniformOpacity{0.5f}},
                                                  OpacityMode{InstancedOpacityParams{column}}};
  for (std::size_t k = 0; k < 3; ++k) {
    // One module per form holding all four getters at bindings 2..5.
    auto radius = prepare_point_radius_mode(d, q, sizes[k], 2);
    auto width = prepare_stroke_width_mode(d, q, sizes[k], 3);
    auto fill = prepare_fill_opacity_mode(d, q, opacities[k], 4);
    auto stroke = prepare_stroke_opacity_mode(d, q, opacities[k], 5);
    std::vector<test::BoundTexture> bound;
    std::uint32_t b = 2;
    for (const auto* p : {&radius, &width, &fill, &stroke}) {
      if (p->texture) bound.push_back({b, &*p->texture});
      // The binding advances even when a getter has no texture, keeping b in step with the 2 to 5
      // passed above. For the absent and uniform forms the list stays empty.
      ++b;
    }
    auto out = test::run_compute(
        *ctx_, radius.wgsl + width.wgsl + fill.wgsl + stroke.wgsl,
        "vec4<f32>(get_point_radius(i), get_stroke_width(i), get_fill_opacity(i), "
        "get_stroke_opacity(i))",
        2, bound, [&] {
          test::TestUniforms u;
          u.point_radius = radius.value;
          u.stroke_width = width.value;
          u.fill_opacity = fill.value;
          u.stroke_opacity = stroke.value;
          return u;
        }());
    // Rows follow k (absent, uniform, column) and columns follow the element index, so row 2
    // returns the column's own 1 and 2.
    const float expected_size[3][2] = {{1, 1}, {2, 2}, {1, 2}};
    const float expected_opacity[3][2] = {{1, 1}, {0.5f, 0.5f}, {1, 2}};
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(out[i][0], expected_size[k][i]) << k;
      EXPECT_EQ(out[i][1], expected_size[k][i]) << k;
      EXPECT_EQ(out[i][2], expected_opacity[k][i]) << k;
      EXPECT_EQ(out[i][3], expected_opacity[k][i]) << k;
    }
  }
}
