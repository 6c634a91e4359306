// Metadata documents given inline: either version, built without a store read; fill value forms;
// data types and codecs that the reader refuses by name.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "platform/zarr/array.hpp"
#include "platform/zarr/document.hpp"
#include "platform/zarr/memory_store.hpp"
#include "tests/cpp/zarr_test_support.hpp"

namespace vorla::zarr {
namespace {

using test::run;

// A valid version 3 document for a 4 by 4 array in chunks of 2 by 2, from which tests change one
// thing at a time. A null codecs argument means that none was given and selects the bytes codec in
// little-endian order. The attributes are there so that a test can see them kept.
Json v3_doc(const Json& data_type, const Json& fill, const Json& codecs = Json()) {
  return {{"zarr_format", 3},
          {"node_type", "array"},
          {"shape", {4, 4}},
          {"data_type", data_type},
          {"chunk_grid", {{"name", "regular"}, {"configuration", {{"chunk_shape", {2, 2}}}}}},
          {"chunk_key_encoding", {{"name", "default"}}},
          {"fill_value", fill},
          {"codecs", codecs.is_null() ? Json::array({{{"name", "bytes"}, {"configuration", {{"endian", "little"}}}}})
                                      : codecs},
          {"attributes", {{"k", "v"}}}};
}

// The version 2 counterpart with the same shape and chunks. Here null is itself a valid value for
// the compressor and the filters, meaning none, so the defaults go into the document as they are.
// Byte order is part of the dtype text, which is why this form needs no endian setting.
Json v2_doc(const Json& dtype, const Json& fill, const Json& compressor = Json(), const Json& filters = Json()) {
  return {{"zarr_format", 2}, {"shape", {4, 4}},         {"chunks", {2, 2}}, {"dtype", dtype},
          {"compressor", compressor}, {"fill_value", fill}, {"order", "C"},    {"filters", filters}};
}

// A document nests at most 128 levels: the top object counts as one, so 127 more levels of
// arrays inside it are read and 128 are refused, naming the key, before any copy of the value.
TEST(ZarrMetadata, DocumentsNestedBeyondTheBoundAreRefused) {
  struct Case {
    std::size_t inner_levels;
    bool refused;
  };
  // The top object is level 1, so 127 arrays reach exactly 128 and are read, while 128 arrays
  // reach 129 and are refused. The row with 100000 levels must end in the same ordinary error as
  // the row just past the bound.
  for (const Case& c : {Case{1, false}, Case{127, false}, Case{128, true}, Case{100000, true}}) {
    SCOPED_TRACE(c.inner_levels);
    // With one inner level the text is {"attributes": []}. The brackets are balanced in every row,
    // so depth is the only ground for refusing one.
    const std::string text = R"({"attributes": )" + std::string(c.inner_levels, '[') +
                             std::string(c.inner_levels, ']') + "}";
    const Bytes bytes = make_bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    try {
      const Json doc = parse_document(bytes, "a/zarr.json");
      // Reached only when parsing succeeded, so it fails for a row that should have been refused;
      // the handler below holds the opposite check.
      EXPECT_FALSE(c.refused);
      EXPECT_TRUE(doc["attributes"].is_array());
    } catch (const Error& e) {
      EXPECT_TRUE(c.refused);
      EXPECT_NE(std::string(e.what()).find("metadata at \"a/zarr.json\" nests deeper than 128 levels"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(ZarrMetadata, InlineDocumentsOfEitherVersion) {
  EXPECT_EQ(ArrayMetadata::from_json(v3_doc("uint16", 0)).zarr_format(), 3);
  EXPECT_EQ(ArrayMetadata::from_json(v2_doc("<u2", 0)).zarr_format(), 2);
  EXPECT_EQ(ArrayMetadata::from_json(v3_doc("uint16", 0)).attributes()["k"], "v");
  // The lambdas start from a valid document and break a single key, so the refusal can only come
  // from that key. The last one relabels a version 2 document as version 3: it then has the wrong
  // format number for one form and lacks the other form's fields.
  const Json neither[] = {
      Json::object(),
      Json::array(),
      Json("zarr.json"),
      {{"zarr_format", 3}, {"node_type", "group"}},
      [] { Json d = v3_doc("uint16", 0); d.erase("codecs"); return d; }(),
      [] { Json d = v3_doc("uint16", 0); d["shape"] = {-1}; return d; }(),
      [] { Json d = v2_doc("<u2", 0); d["order"] = "K"; return d; }(),
      [] { Json d = v2_doc("<u2", 0); d.erase("fill_value"); return d; }(),
      [] { Json d = v2_doc("<u2", 0); d["zarr_format"] = 3; return d; }(),
  };
  for (const auto& doc : neither) {
    try {
      ArrayMetadata::from_json(doc);
      ADD_FAILURE() << doc.dump();
    } catch (const Failure& f) {
      // The text is the same for every row, because a document is tried as either version and the
      // error does not say which key was at fault.
      EXPECT_STREQ(f.what(), "data did not match any variant of untagged enum ArrayMetadata");
    }
  }
  // The document is kept as given, to be handed on.
  EXPECT_EQ(ArrayMetadata::from_json(v3_doc("int8", 0)).to_json(), v3_doc("int8", 0));
}

TEST(ZarrMetadata, InlineArraysReadOnlyChunks) {
  auto store = std::make_shared<MemoryStore>();
  // One chunk is 2 by 2 elements of two bytes each. Only the low byte of each element is set, so
  // in little-endian order the chunk holds 10, 11, 12 and 13.
  std::vector<std::uint8_t> chunk(2 * 2 * 2);
  for (std::size_t i = 0; i < 4; ++i) chunk[2 * i] = static_cast<std::uint8_t>(10 + i);
  // This is the chunk in row 1 and column 0 of the grid, covering array rows 2 to 3 and columns 0
  // to 1. The other three chunks are left out on purpose.
  store->set("img/0/c/1/0", chunk);
  const Array a = Array::create(store, "img/0", ArrayMetadata::from_json(v3_doc("uint16", 7)));
  // With the metadata given inline, creating the array has nothing to look up.
  EXPECT_TRUE(store->requests().empty());
  const auto values = run(a.retrieve_array_subset_elements<std::uint16_t>({{1, 0}, {2, 2}}));
  // The subset starts at row 1, column 0 and is 2 by 2. Row 1 lies in the absent chunk 0/0 and
  // reads as the fill value 7 twice; row 2 is the first row of the stored chunk and gives 10 and
  // 11.
  EXPECT_EQ(values, (std::vector<std::uint16_t>{7, 7, 10, 11}));
  const auto requests = store->requests();
  // One request for each chunk that the subset touches, including the absent one, and none for
  // metadata.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) EXPECT_NE(r.key.find("img/0/c/"), std::string::npos) << r.key;
}

// The bit pattern that a missing chunk reads as, for each fill value form.
TEST(ZarrMetadata, FillValueForms) {
  auto store = std::make_shared<MemoryStore>();
  struct Case {
    Json doc;
    std::vector<std::uint8_t> bytes;  // one element, little-endian
  };
  // Splitting by shifts gives little-endian bytes whatever the order of the machine, so the table
  // can state patterns as plain numbers.
  auto le32 = [](std::uint32_t v) {
    return std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  };
  auto le64 = [](std::uint64_t v) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    return out;
  };
  // A hexadecimal text gives the bits directly, so 0x7fc00001 keeps its last bit where "NaN" gives
  // the standard pattern 0x7fc00000. The smallest int64 is written as a subtraction because its
  // magnitude does not fit a signed literal. A whole number written as 0.0 is accepted for an
  // integer type, and null in a version 2 document reads as zero. The big-endian ">f4" row expects
  // the same bytes as a little-endian type would, since elements are returned in machine order.
  const Case cases[] = {
      {v3_doc("float32", "NaN"), le32(0x7fc00000u)},
      {v3_doc("float32", "Infinity"), le32(0x7f800000u)},
      {v3_doc("float32", "-Infinity"), le32(0xff800000u)},
      {v3_doc("float32", "0x7fc00001"), le32(0x7fc00001u)},
      {v3_doc("float32", -2.5), le32(std::bit_cast<std::uint32_t>(-2.5f))},
      {v3_doc("float64", "NaN"), le64(0x7ff8000000000000ull)},
      {v3_doc("float64", "-Infinity"), le64(0xfff0000000000000ull)},
      {v3_doc("int64", -9223372036854775807LL - 1), le64(0x8000000000000000ull)},
      {v3_doc("uint64", 18446744073709551615ULL), le64(~0ull)},
      {v3_doc("int16", 0.0), {0, 0}},
      {v3_doc("float16", 1.0), {0x00, 0x3c}},
      {v3_doc("float16", "NaN"), {0x00, 0x7e}},
      {v3_doc("bool", true), {1}},
      {v3_doc("complex64", {1.0, "NaN"}), [&] { auto v = le32(0x3f800000u); auto w = le32(0x7fc00000u); v.insert(v.end(), w.begin(), w.end()); return v; }()},
      {v2_doc("<f8", "NaN"), le64(0x7ff8000000000000ull)},
      {v2_doc(">f4", "Infinity"), le32(0x7f800000u)},
      {v2_doc("<i4", Json()), le32(0)},
      {v2_doc("|u1", 200), {200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc.dump());
    const Array a = Array::create(store, "x", ArrayMetadata::from_json(c.doc));
    // The store is empty, so the last element of the array can only come from the fill value.
    const auto got = run(a.retrieve_array_subset_bytes({{3, 3}, {1, 1}}));
    EXPECT_EQ(got, c.bytes);
  }
  // Texts vary in length and have no fixed bit pattern, so they are read by their own method and
  // checked apart from the table.
  auto strings = Array::create(store, "s", ArrayMetadata::from_json(v3_doc("string", "n/a", Json::array({{{"name", "vlen-utf8"}}}))));
  EXPECT_EQ(run(strings.retrieve_array_subset_strings({{0, 0}, {1, 2}})), (std::vector<std::string>{"n/a", "n/a"}));
}

TEST(ZarrMetadata, DocumentsTheReaderCannotDecodeAreRefusedWithTheirReason) {
  auto store = std::make_shared<MemoryStore>();
  struct Case {
    Json doc;
    const char* reason;
  };
  // The first row omits the endian for uint8 and is refused only for "bz2", whereas uint16 without
  // an endian is refused for that alone, as its elements have two bytes. In the sharding row the
  // outer chunk is 2 by 2 and the inner one 3 by 2, and 3 does not divide 2.
  const Case cases[] = {
      {v3_doc("uint8", 0, Json::array({{{"name", "bytes"}}, {{"name", "bz2"}}})), "unsupported codec: \"bz2\""},
      {v2_doc("<u2", 0, {{"id", "lzma"}}), "unsupported codec: compressor \"lzma\""},
      {v2_doc("<u2", 0, Json(), Json::array({{{"id", "delta"}, {"dtype", "<u2"}}})), "unsupported codec: filter \"delta\""},
      {v2_doc("|O", 0, Json(), Json::array({{{"id", "vlen-bytes"}}})), "unsupported codec: filter \"vlen-bytes\""},
      {v3_doc("uint16", 0, Json::array({{{"name", "bytes"}}})), "the bytes codec needs an endian for data type uint16"},
      {v3_doc("uint8", 300), "fill value 300 is not valid for data type uint8: out of range"},
      {v3_doc("int8", "NaN"), "fill value \"NaN\" is not valid for data type int8"},
      {[] { Json d = v3_doc("uint8", 0); d["chunk_grid"]["name"] = "rectilinear"; return d; }(), "unsupported chunk grid \"rectilinear\""},
      {[] { Json d = v3_doc("uint8", 0); d["chunk_grid"]["configuration"]["chunk_shape"] = {0, 2}; return d; }(), "chunk_shape must hold positive integers"},
      {[] { Json d = v3_doc("uint8", 0); d["chunk_key_encoding"]["name"] = "hashed"; return d; }(), "unsupported chunk key encoding \"hashed\""},
      {v3_doc("uint8", 0, Json::array({{{"name", "sharding_indexed"}, {"configuration", {{"chunk_shape", {3, 2}}}}}})),
       "sharding_indexed chunk_shape must divide the shard shape evenly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc.dump());
    try {
      // The error must name "bad", a path that only create is given. So these documents pass the
      // first reading and are refused when the array is built from them.
      Array::create(store, "bad", ArrayMetadata::from_json(c.doc));
      ADD_FAILURE() << "refused nothing";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Open);
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      // An rfind with position 0 can match only at the start, so this checks the prefix, while the
      // check before it accepts the reason anywhere in the text.
      EXPECT_EQ(std::string(e.what()).rfind("array at \"bad\" cannot be read: ", 0), 0u) << e.what();
    }
  }
  // Every refusal was decided from the document alone.
  EXPECT_TRUE(store->requests().empty());
}

TEST(ZarrMetadata, TypesWithoutDecodingAreStillNamed) {
  auto store = std::make_shared<MemoryStore>();
  for (const char* dtype : {"<M8[ns]", "|O", "<U8"}) {
    // Creating the array succeeds although its elements cannot be decoded, so a caller can still
    // ask about its type and report it.
    const Array a = Array::create(store, "t", ArrayMetadata::from_json(v2_doc(dtype, 0)));
    EXPECT_FALSE(a.data_type().v3_name().has_value()) << dtype;
    try {
      a.data_type().require_v3_name();
      ADD_FAILURE() << dtype;
    } catch (const Failure& f) {
      EXPECT_STREQ(f.what(), "Array data type must have a V3 name");
    }
    // The store holds no chunk, yet the read fails instead of answering the fill value: an element
    // type without decoding has no usable fill either.
    EXPECT_THROW(run(a.retrieve_array_subset_bytes({{0, 0}, {1, 1}})), Error) << dtype;
  }
  const Array custom = Array::create(store, "c", ArrayMetadata::from_json(v3_doc("numpy.datetime64", 0)));
  // A version 3 document states its type by name, so the name is given back even when the reader
  // cannot decode it. Having a name is therefore no sign that reading will work.
  EXPECT_EQ(custom.data_type().v3_name(), std::optional<std::string>("numpy.datetime64"));
  EXPECT_THROW(run(custom.retrieve_array_subset_bytes({{0, 0}, {1, 1}})), Error);
  // The number in a version 2 dtype counts bytes and the one in the version 3 name counts bits, so
  // ">c8" becomes "complex64". The byte order is dropped from the name, as ">i8" shows.
  for (const auto& [dtype, name] : std::vector<std::pair<const char*, const char*>>{
           {"|b1", "bool"}, {"<f2", "float16"}, {">c8", "complex64"}, {"<c16", "complex128"}, {">i8", "int64"}}) {
    const Array a = Array::create(store, "v", ArrayMetadata::from_json(v2_doc(dtype, 0)));
    EXPECT_EQ(a.data_type().v3_name(), std::optional<std::string>(name)) << dtype;
    EXPECT_EQ(a.data_type().require_v3_name(), name);
  }
}

}  // namespace
}  // namespace vorla::zarr
