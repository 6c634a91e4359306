// NumericData: element access, display and debug texts, shared storage; data textures: sizes,
// narrowing of 64-bit columns and the over-long column, uploaded and read back on the device.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/numeric_data.hpp"
#include "core/numeric_data_texture.hpp"
#include "core/shader_modules.hpp"
#include "platform/failure.hpp"
#include "platform/log/log.hpp"
#include "tests/cpp/shading_test_support.hpp"

using namespace vorla;

namespace {

// T is named explicitly at each call, not deduced, so that it picks the column's element type even
// for an empty list, as in col<std::int16_t>({}).
template <class T>
NumericData col(std::initializer_list<T> v) {
  return NumericData(std::vector<T>(v));
}

// Runs f and turns a thrown Failure into its message. Any other exception passes through and fails
// the test, and a run that throws nothing gives a fixed text that matches none of the expected
// messages.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.what();
  }
  return "(no failure)";
}

// Captures Info records sent to the log facade.
class CaptureSink : public log::Sink {
 public:
  // The message becomes a string owned by the sink, so it can be read after the record is gone.
  // The lock pairs with the one in take_log, as records may come from another thread.
  void write(const log::Record& r) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(r.message);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};
// The first call installs the sink and sets the level to Info; later calls return the same
// pointer. Ownership goes to the log facade, so the raw pointer is good only while this sink stays
// installed. Records sent before the first call are not captured, which is why tests call take_log
// before the step they watch.
CaptureSink* capture() {
  static CaptureSink* sink = [] {
    auto s = std::make_unique<CaptureSink>();
    CaptureSink* raw = s.get();
    log::set_sink(std::move(s));
    log::set_max_level(log::Level::Info);
    return raw;
  }();
  return sink;
}
// Hands over the captured lines and leaves the list empty, so each call sees only what was logged
// since the one before. Tests also call it just to drop earlier lines.
std::vector<std::string> take_log() {
  auto* s = capture();
  std::lock_guard lock(s->mutex);
  return std::exchange(s->lines, {});
}

}  // namespace

// Display text is positional at any magnitude, without an exponent, and whole floats carry no
// ".0". The digits are the shortest that identify the value in its own type: 1e20f is really
// 100000002004087734272, yet its text is a 1 followed by twenty zeros.
TEST(NumericData, FormatElement) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    NumericData column;
    std::size_t index;
    std::string_view text;
  };
  const Case cases[] = {
      {col<float>({0.1f}), 0, "0.1"},
      {col<float>({1.0f}), 0, "1"},
      {col<float>({2.5f}), 0, "2.5"},
      {col<float>({1e20f}), 0, "100000000000000000000"},
      {col<double>({1e20}), 0, "100000000000000000000"},
      {col<float>({1e-7f}), 0, "0.0000001"},
      {col<double>({1e-7}), 0, "0.0000001"},
      {col<double>({0.1}), 0, "0.1"},
      {col<float>({-0.0f}), 0, "-0"},
      {col<float>({nan, inf, -inf}), 0, "NaN"},
      {col<float>({nan, inf, -inf}), 1, "inf"},
      {col<float>({nan, inf, -inf}), 2, "-inf"},
      {col<std::uint8_t>({0}), 0, "0"},
      {col<std::int8_t>({-128}), 0, "-128"},
      {col<std::uint64_t>({18446744073709551615ull}), 0, "18446744073709551615"},
      {col<std::int64_t>({std::numeric_limits<std::int64_t>::min()}), 0,
       "-9223372036854775808"},
  };
  // Several cases share the same expected text, such as 0.1 as f32 and as f64, so the debug text
  // with its type name tells which one failed.
  for (const auto& c : cases)
    EXPECT_EQ(c.column.format_element(c.index), c.text) << c.column.debug_text();
}

// Unlike format_element, the debug text names the element type, keeps ".0" on whole floats and
// uses exponents for very large and very small values.
TEST(NumericData, DebugText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(col<float>({1.0f, 2.5f}).debug_text(), "Float32([1.0, 2.5])");
  EXPECT_EQ(col<std::int16_t>({}).debug_text(), "Int16([])");
  // Pins where the exponent form starts: 1e16 has it, while 9999999999999998.0, the largest double
  // below 1e16, is still written out. At the small end 1.5e-5 has an exponent, and the Float32
  // case further down shows 1e-4 without one.
  EXPECT_EQ(col<double>({1e20, 1e-7, 0.0, 0.1, -0.0, 1.5e-5, 1e16, 9999999999999998.0}).debug_text(),
            "Float64([1e20, 1e-7, 0.0, 0.1, -0.0, 1.5e-5, 1e16, 9999999999999998.0])");
  EXPECT_EQ(col<double>({nan, -INFINITY}).debug_text(), "Float64([NaN, -inf])");
  EXPECT_EQ(col<float>({0.1f, 1e-4f}).debug_text(), "Float32([0.1, 0.0001])");
  EXPECT_EQ(col<std::uint8_t>({0, 255}).debug_text(), "Uint8([0, 255])");
  EXPECT_EQ(col<std::int64_t>({-3}).debug_text(), "Int64([-3])");
}

TEST(NumericData, ElementAccess) {
  // Widening to f64 is exact, so it exposes the value the f32 really holds instead of the decimal
  // 0.1.
  EXPECT_EQ(col<float>({0.1f}).get_f64(0), 0.10000000149011612);
  // An f32 has 24 significant bits, so 2^64 - 1 rounds up to 2^64.
  EXPECT_EQ(col<std::uint64_t>({18446744073709551615ull}).get_f32(0), 18446744073709551616.0f);
  // 16777217 is 2^24 + 1, the first whole number an f32 cannot hold. It lies halfway between two
  // neighbours and rounds to the even one, 16777216; the f64 on the next line keeps it exactly.
  EXPECT_EQ(col<std::int64_t>({16777217}).get_f32(0), 16777216.0f);
  EXPECT_EQ(col<std::int64_t>({16777217}).get_f64(0), 16777217.0);
  EXPECT_EQ(col<double>({0.1}).get_f32(0), 0.1f);
  EXPECT_EQ(col<std::int32_t>({-7}).get_i64(0), -7);
  // 2^40 needs more than 32 bits, so a detour through a 32-bit integer would show here.
  EXPECT_EQ(col<std::uint64_t>({1ull << 40}).get_i64(0), std::int64_t{1} << 40);
  // Float columns give no integer at all, even when the element is a whole number such as 3.0.
  EXPECT_EQ(col<float>({3.0f}).get_i64(0), std::nullopt);

  // Index 3 equals the length and is the first one out of range, so an off-by-one in the check
  // would be caught. All four accessors must give the same message.
  const NumericData three = col<std::uint16_t>({1, 2, 3});
  const std::string expected = "index out of bounds: the len is 3 but the index is 3";
  EXPECT_EQ(failure_of([&] { three.get_f32(3); }), expected);
  EXPECT_EQ(failure_of([&] { three.get_f64(3); }), expected);
  EXPECT_EQ(failure_of([&] { three.format_element(3); }), expected);
  EXPECT_EQ(failure_of([&] { three.get_i64(3); }), expected);
}

TEST(NumericData, SharingAndWholeColumnViews) {
  const NumericData f = col<float>({1.0f, 2.0f});
  const NumericData copy = f;  // shares, copies nothing
  // Compares the addresses of the stored arrays, not their contents: equal contents would also
  // pass for a deep copy.
  EXPECT_EQ(std::get<NumericData::Array<float>>(copy.storage()).get(),
            std::get<NumericData::Array<float>>(f.storage()).get());
  // A Float32 column needs no conversion, so the view points straight into the column's own array.
  auto view = f.as_f32();
  EXPECT_TRUE(view.borrowed());
  EXPECT_EQ(view.data(), std::get<NumericData::Array<float>>(f.storage())->data());

  // The column is a temporary that ends with this statement. The converted view owns its values,
  // which is why the reads below are still valid.
  auto converted = col<std::int16_t>({-2, 7}).as_f32();
  EXPECT_FALSE(converted.borrowed());
  EXPECT_EQ(converted[0], -2.0f);
  EXPECT_EQ(converted[1], 7.0f);
  EXPECT_EQ(col<std::uint8_t>({}).as_f32().size(), 0u);
  EXPECT_EQ(NumericData().size(), 0u);
}

// Keys follow the content: two columns built separately from the same values agree, while a
// changed element, another length or another element type gives a different key.
TEST(NumericData, MemoKeysIdentifyTheData) {
  const auto a = col<float>({1.0f, 2.0f});
  EXPECT_EQ(a.memo_key(), col<float>({1.0f, 2.0f}).memo_key());
  EXPECT_NE(a.memo_key(), col<float>({1.0f, 2.5f}).memo_key());
  EXPECT_NE(a.memo_key(), col<float>({1.0f}).memo_key());
  // Same bytes, other element type.
  EXPECT_NE(col<std::uint32_t>({0}).memo_key(), col<std::int32_t>({0}).memo_key());
}

// ---- Data textures ------------------------------------------------------------------------------

TEST(DataTexture, LayoutTable) {
  constexpr std::uint32_t m = 8192;
  constexpr std::uint64_t sq = std::uint64_t{m} * m;
  // Expected layout for count texels: full is the number of completely filled rows, and rest the
  // number of texels in the last, partly filled row.
  struct Case {
    std::uint64_t count;
    std::uint32_t width, height, full, rest;
  };
  // The width is the count until it reaches m, then stays m. For 3 * m + 5 = 24581 texels that
  // gives 3 full rows and 5 left over, so height 4. A count of 0 still gives a 1x1 texture, with
  // no full row and no rest.
  const Case cases[] = {
      {0, 1, 1, 0, 0},       {1, 1, 1, 1, 0},         {m, m, 1, 1, 0},
      {m + 1, m, 2, 1, 1},   {sq, m, m, m, 0},        {3 * m + 5, m, 4, 3, 5},
  };
  // Installs the sink if this is the first use and drops lines left by other tests, so the
  // emptiness check after the loop covers only these layouts.
  take_log();
  for (const auto& c : cases) {
    auto l = data_texture_layout(c.count, m, "T");
    EXPECT_EQ(l.width, c.width) << c.count;
    EXPECT_EQ(l.height, c.height) << c.count;
    EXPECT_EQ(l.full_rows, c.full) << c.count;
    EXPECT_EQ(l.rest, c.rest) << c.count;
  }
  EXPECT_TRUE(take_log().empty());

  // One more texel than the largest texture holds: a log line saying the call ends, then the end.
  EXPECT_EQ(failure_of([&] { data_texture_layout(sq + 1, m, "X Coordinates Texture"); }),
            "X Coordinates Texture: data (67108865 texels) does not fit the largest data texture "
            "(8192x8192 = 67108864 texels)");
  auto lines = take_log();
  // Must be a fatal check, since the next one reads lines[0].
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "X Coordinates Texture: data (67108865 texels) exceeds the maximum texture size "
            "(8192x8192); the call ends rather than draw it truncated. Consider tiling or "
            "downsampling.");
}

TEST(DataTexture, KindsAndScalarTypes) {
  // Ten element types share seven texel kinds: there are no 64-bit texels, so each 64-bit type
  // maps to the 32-bit kind of its family.
  const std::pair<NumericType, TexelKind> kinds[] = {
      {NumericType::Uint8, TexelKind::U8},    {NumericType::Uint16, TexelKind::U16},
      {NumericType::Uint32, TexelKind::U32},  {NumericType::Uint64, TexelKind::U32},
      {NumericType::Int8, TexelKind::I8},     {NumericType::Int16, TexelKind::I16},
      {NumericType::Int32, TexelKind::I32},   {NumericType::Int64, TexelKind::I32},
      {NumericType::Float32, TexelKind::F32}, {NumericType::Float64, TexelKind::F32}};
  for (auto [type, kind] : kinds) EXPECT_EQ(texel_kind_of(type), kind) << numeric_type_name(type);
  // WGSL reads integer textures as 32-bit scalars, so the narrow kinds U16 and I8 are declared as
  // u32 and i32.
  EXPECT_EQ(wgsl_scalar_name(scalar_type_of(TexelKind::U16)), "u32");
  EXPECT_EQ(wgsl_scalar_name(scalar_type_of(TexelKind::I8)), "i32");
  EXPECT_EQ(wgsl_scalar_name(scalar_type_of(TexelKind::F32)), "f32");
}

class DataTextureOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // googletest skips the test body after a fatal failure in SetUp, so the tests can use ctx_
    // without checking it again.
    ctx_ = test::make_context();
    ASSERT_TRUE(ctx_) << "no GPU adapter";
  }

  // Uploads `column` and reads back, for each texel index, the texel's bits and the texture size.
  struct Probe {
    TexelKind kind;
    std::vector<std::uint32_t> bits;
    // Both stay 0 when no texel was asked for, because the size travels with each texel's result.
    std::uint32_t width = 0, height = 0;
  };
  // The shader returns the texel's raw bits in x and the texture size in y and z, one result per
  // index. texels may exceed the column's length, which lets a test look at the zero filling of
  // the last row.
  Probe probe(const NumericData& column, std::size_t texels) {
    DataTexture t = create_data_texture(column, ctx_->device.get(), ctx_->queue.get(), "probe");
    ShaderBuilder b(R"(
@group(0) @binding(2) var data: texture_2d<{{data_dtype}}>;
fn probe(i: u32) -> vec4<f32> {
    let d = textureDimensions(data);
    return vec4<f32>(bitcast<f32>(textureLoad(data, flat_texel_coord(i, d.x), 0).x), f32(d.x), f32(d.y), 0.0);
}
)");
    // Fills the {{data_dtype}} placeholder. The declared scalar and the sample type on the next
    // line both come from the kind of the created texture, so that shader and binding agree.
    b.inject_dtype("data", scalar_type_of(t.kind));
    PreparedColorTexture bound{t.view, sample_type_of(t.kind)};
    // The 2 here has to match @binding(2) in the shader text above.
    auto out = test::run_compute(*ctx_, b.finish(), "probe(i)", texels, {{2, &bound}});
    Probe p{t.kind, {}, 0, 0};
    // Undoes the shader's bitcast to f32, so integers are compared bit for bit instead of being
    // rounded as floats.
    for (auto& v : out) p.bits.push_back(std::bit_cast<std::uint32_t>(v[0]));
    if (!out.empty()) {
      // The size was converted to f32 by value, not by bits, so it takes a plain cast. Sizes of
      // this order are exact in an f32.
      p.width = static_cast<std::uint32_t>(out[0][1]);
      p.height = static_cast<std::uint32_t>(out[0][2]);
    }
    return p;
  }
  std::optional<GpuContext> ctx_;
};

TEST_F(DataTextureOnDevice, EveryTypeRoundTrips) {
  // Signed texels arrive sign-extended to 32 bits, so an Int8 of -128 is expected as 4294967168,
  // not as 128.
  auto i32bits = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  auto fbits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  struct Case {
    NumericData column;
    TexelKind kind;
    std::vector<std::uint32_t> bits;
  };
  // Narrowing examples: 2^32 + 5 keeps 5, and 2^31 in an Int64 column keeps its bits but reads as
  // the smallest i32. The extremes of the 8-bit and 16-bit types check sign and range.
  const Case cases[] = {
      {col<std::uint8_t>({0, 7, 255}), TexelKind::U8, {0, 7, 255}},
      {col<std::uint16_t>({65535, 1, 2}), TexelKind::U16, {65535, 1, 2}},
      {col<std::uint32_t>({4294967295u, 0, 9}), TexelKind::U32, {4294967295u, 0, 9}},
      // 64-bit integers keep their low 32 bits.
      {col<std::uint64_t>({(1ull << 32) + 5, 3, 0}), TexelKind::U32, {5, 3, 0}},
      {col<std::int8_t>({-128, 127, -1}), TexelKind::I8, {i32bits(-128), 127, i32bits(-1)}},
      {col<std::int16_t>({-32768, 5, 0}), TexelKind::I16, {i32bits(-32768), 5, 0}},
      {col<std::int32_t>({-7, 2147483647, 0}), TexelKind::I32, {i32bits(-7), 2147483647u, 0}},
      {col<std::int64_t>({-1, std::int64_t{1} << 31, 6}), TexelKind::I32,
       {i32bits(-1), i32bits(std::numeric_limits<std::int32_t>::min()), 6}},
      {col<float>({0.1f, -2.5f, 0.0f}), TexelKind::F32, {fbits(0.1f), fbits(-2.5f), 0}},
      // Float64 rounds to the nearest f32, beyond the range to an infinity.
      {col<double>({1e300, -1e300, 0.1}), TexelKind::F32,
       {fbits(INFINITY), fbits(-INFINITY), fbits(0.1f)}},
  };
  for (const auto& c : cases) {
    // Each column in the table has three elements, hence the shared size of 3x1 below.
    Probe p = probe(c.column, 3);
    EXPECT_EQ(p.kind, c.kind) << c.column.type_name();
    EXPECT_EQ(p.bits, c.bits) << c.column.type_name();
    EXPECT_EQ(p.width, 3u);
    EXPECT_EQ(p.height, 1u);
  }
}

TEST_F(DataTextureOnDevice, EmptyAndRowBoundaries) {
  // Empty: one zero texel.
  Probe empty = probe(col<std::int16_t>({}), 1);
  EXPECT_EQ(empty.kind, TexelKind::I16);
  EXPECT_EQ(empty.bits, std::vector<std::uint32_t>{0});
  EXPECT_EQ(empty.width, 1u);
  EXPECT_EQ(empty.height, 1u);

  const std::uint32_t m = max_texture_side(ctx_->device.get());
  // The numbers in the over-long message of another test assume this side: 8192 * 8192 + 1 =
  // 67108865.
  EXPECT_EQ(m, 8192u);
  // m + 1 elements: two rows; element m at (0, 1), the rest of row 1 zero.
  std::vector<std::uint32_t> values(m + 1);
  // Values start at 1, so no element can be mistaken for the zero filling behind it.
  for (std::uint32_t i = 0; i <= m; ++i) values[i] = i + 1;
  // Reads both rows whole: m + 1 elements followed by m - 1 texels of filling.
  Probe rows = probe(NumericData(values), 2 * m);
  EXPECT_EQ(rows.width, m);
  EXPECT_EQ(rows.height, 2u);
  // A fatal check stops at the first wrong texel; otherwise a shifted row would report thousands
  // of lines.
  for (std::uint32_t i = 0; i <= m; ++i) ASSERT_EQ(rows.bits[i], i + 1) << i;
  for (std::uint32_t i = m + 1; i < 2 * m; ++i) ASSERT_EQ(rows.bits[i], 0u) << i;

  // Exactly m elements: one row.
  values.resize(m);
  // One texel is enough, since each result carries the height.
  EXPECT_EQ(probe(NumericData(values), 1).height, 1u);
}

TEST_F(DataTextureOnDevice, LargestTextureAndOneElementMore) {
  const std::uint64_t m = max_texture_side(ctx_->device.get());
  std::vector<std::uint8_t> bytes(m * m, 0);
  // Two marks in an otherwise zero texture: one in the very last texel, one at column 3 of the
  // middle row. A wrong row stride or a cut-off upload would move or lose them.
  bytes.back() = 201;
  bytes[m * (m / 2) + 3] = 77;
  // Empties the log so that the check after the upload speaks for this texture alone: a column
  // that fills the limit exactly must not log anything.
  take_log();
  const NumericData full(std::move(bytes));
  DataTexture t = create_data_texture(full, ctx_->device.get(), ctx_->queue.get(), "full");
  EXPECT_TRUE(take_log().empty());
  ShaderBuilder b(R"(
@group(0) @binding(2) var data: texture_2d<u32>;
fn probe(i: u32) -> vec4<f32> {
    let d = textureDimensions(data);
    let last = textureLoad(data, vec2<u32>(d.x - 1u, d.y - 1u), 0).x;
    let mid = textureLoad(data, vec2<u32>(3u, d.y / 2u), 0).x;
    return vec4<f32>(f32(last), f32(mid), f32(d.x), f32(d.y));
}
)");
  PreparedColorTexture bound{t.view, sample_type_of(t.kind)};
  // A single invocation will do, as the shader ignores i and reads both marks at fixed
  // coordinates.
  auto out = test::run_compute(*ctx_, b.finish(), "probe(i)", 1, {{2, &bound}});
  EXPECT_EQ(out[0], (std::array<float, 4>{201, 77, float(m), float(m)}));

  // One byte past the limit must throw, and also leave exactly one log line that starts with the
  // texture's label.
  std::vector<std::uint8_t> more(m * m + 1, 1);
  EXPECT_THROW(create_data_texture(NumericData(std::move(more)), ctx_->device.get(),
                                   ctx_->queue.get(), "more"),
               Failure);
  auto lines = take_log();
  ASSERT_EQ(lines.size(), 1u);
  // Compares just the label, the count and the start of the wording; the layout test checks the
  // full text.
  EXPECT_EQ(lines[0].substr(0, 31), "more: data (67108865 texels) ex");
}

TEST_F(DataTextureOnDevice, Float64ColumnDeclaresF32Texture) {
  DataTexture t = create_data_texture(col<double>({1.5}), ctx_->device.get(), ctx_->queue.get(), "f");
  ShaderBuilder b("@group(0) @binding(0) var t: texture_2d<{{t_dtype}}>;");
  b.inject_dtype("t", scalar_type_of(t.kind));
  EXPECT_EQ(b.finish(), "@group(0) @binding(0) var t: texture_2d<f32>;");
  // 32-bit float textures cannot be filtered in core WebGPU, so the binding has to say so.
  EXPECT_EQ(sample_type_of(t.kind), WGPUTextureSampleType_UnfilterableFloat);
}

// ---- Reading from a request ---------------------------------------------------------------------

namespace {

// The column read from JSON text, or the reader's message.
std::variant<NumericData, std::string> read_column(std::string_view text) {
  // Only the reader's own error becomes text; any other exception fails the calling test.
  try {
    return read::from_json<NumericData>(read::Json::parse(text));
  } catch (const read::Error& e) {
    return e.display();
  }
}

}  // namespace

// A column may be an object, with its keys in either order and unknown keys such as "unit"
// ignored, or a two-element array of type name and values. Float columns also accept whole
// numbers, and the extremes of the integer types must survive unrounded.
TEST(NumericDataRead, EveryTypeInBothForms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"dtype": "Uint8", "values": [0, 255]})", "Uint8([0, 255])"},
      {R"({"values": [65535], "dtype": "Uint16", "unit": "m"})", "Uint16([65535])"},
      {R"(["Uint32", [4294967295]])", "Uint32([4294967295])"},
      {R"(["Uint64", [18446744073709551615]])", "Uint64([18446744073709551615])"},
      {R"(["Int8", [-128, 127]])", "Int8([-128, 127])"},
      {R"(["Int16", []])", "Int16([])"},
      {R"(["Int32", [-2147483648]])", "Int32([-2147483648])"},
      {R"(["Int64", [-9223372036854775808, 9223372036854775807]])",
       "Int64([-9223372036854775808, 9223372036854775807])"},
      {R"({"dtype": "Float32", "values": [1, 2.5, 0.1]})", "Float32([1.0, 2.5, 0.1])"},
      {R"({"dtype": "Float64", "values": [-3, 1e20, 1e-7]})", "Float64([-3.0, 1e20, 1e-7])"},
  };
  for (auto [text, debug] : cases) {
    auto got = read_column(text);
    // The streamed std::get<1> runs only when the check fails, and then the variant does hold the
    // message. The check is fatal because the next line would throw on a message.
    ASSERT_TRUE(std::holds_alternative<NumericData>(got)) << text << ": " << std::get<1>(got);
    EXPECT_EQ(std::get<NumericData>(got).debug_text(), debug) << text;
  }
  // Read once, kept as given: the f32 nearest 0.1, widened exactly.
  auto f = std::get<NumericData>(read_column(R"(["Float32", [0.1]])"));
  EXPECT_EQ(f.format_element(0), "0.1");
  EXPECT_EQ(f.get_f64(0), 0.10000000149011612);
}

// Integer columns refuse any number written as a float, even 1.0 or 1e3, and type names are
// case-sensitive. An array that is too short and one that is too long give different messages.
TEST(NumericDataRead, Failures) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(["Uint8", [256]])", "invalid value: integer `256`, expected u8"},
      {R"(["Uint8", [-1]])", "invalid value: integer `-1`, expected u8"},
      {R"(["Uint8", [1.0]])", "invalid type: floating point `1.0`, expected u8"},
      {R"(["Int8", [-129]])", "invalid value: integer `-129`, expected i8"},
      {R"(["Int64", [1e3]])", "invalid type: floating point `1000.0`, expected i64"},
      {R"(["Float32", ["1"]])", "invalid type: string \"1\", expected f32"},
      {R"(["float32", [1]])",
       "unknown variant `float32`, expected one of `Uint8`, `Uint16`, `Uint32`, `Uint64`, `Int8`, "
       "`Int16`, `Int32`, `Int64`, `Float32`, `Float64`"},
      {R"({"dtype": "Uint8"})", "missing field `values`"},
      {R"({"values": [1]})", "missing field `dtype`"},
      {R"({"dtype": "Uint8", "values": 5})", "invalid type: integer `5`, expected a sequence"},
      {R"(5)", "invalid type: integer `5`, expected adjacently tagged enum NumericData"},
      {R"("Uint8")",
       "invalid type: string \"Uint8\", expected adjacently tagged enum NumericData"},
      {R"([])", "invalid length 0, expected adjacently tagged enum NumericData"},
      {R"(["Uint8"])", "invalid length 1, expected adjacently tagged enum NumericData"},
      {R"(["Uint8", [1], 2])", "invalid length 3, expected fewer elements in array"},
  };
  for (auto [text, message] : cases) {
    auto got = read_column(text);
    // Fatal, because std::get below would throw if the text had been accepted.
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << text;
    EXPECT_EQ(std::get<std::string>(got), message) << text;
  }
}
