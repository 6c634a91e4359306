// AnnData elements and matrix columns read from stores that anndata and zarr wrote, compared with
// what numpy and scipy read there; the keys each read fetched; and the refusals, before any read,
// of elements that cannot be read as asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/zarr.hpp"
#include "platform/zarr/error.hpp"
#include "tests/cpp/adata_fixtures.hpp"
#include "tests/cpp/store_host_support.hpp"
#include "zarr/adata_io.hpp"

namespace vorla {
namespace {

using adata_test::chunk_requests;
using adata_test::expected_column;
using adata_test::meta;
using adata_test::requests_under;
using adata_test::store;
using zarr::test::run;
namespace io = adata_io;

// What a read ended with: its value, the message that ends the call, or the reader's retrieval error
// (a `zarr::Error`, which the caller judges).
template <class T>
std::string failure_of(async::Task<T> task) {
  try {
    run(std::move(task));
  } catch (const zarr::Error& e) {
    return "zarr::Error " + e.debug();
  } catch (const Failure& e) {
    return e.what();
  }
  return "no failure";
}

std::vector<std::string> strings(const nlohmann::json& j) { return j.get<std::vector<std::string>>(); }

const char* kFormats[] = {"v2.zarr", "v3.zarr"};

// ---- elements ------------------------------------------------------------------------------------

TEST(AnnDataElements, EncodingOfAGroupOrAnArray) {
  const struct {
    const char* path;
    const char* debug;
  } cases[] = {
      {"/", "AnnData { encoding_version: V0_1_0 }"},
      {"/X", "Array { encoding_version: V0_2_0 }"},
      {"/layers", "Dict { encoding_version: V0_1_0 }"},
      {"/layers/csr", "CsrMatrix { shape: [23, 7], encoding_version: V0_1_0 }"},
      {"/layers/csc", "CscMatrix { shape: [23, 7], encoding_version: V0_1_0 }"},
      {"/obs", R"(DataFrame { column_order: ["cell_type"], index: "_index", encoding_version: V0_2_0 })"},
      {"/obs/_index", "StringArray { encoding_version: V0_2_0 }"},
      {"/obs/cell_type", "Categorical { ordered: false, encoding_version: V0_2_0 }"},
      {"/var/symbol", "NullableStringArray { na_value: None, encoding_version: V0_1_0 }"},
  };
  for (const char* format : kFormats) {
    auto s = store(format);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(format) + " " + c.path);
      s->clear_requests();
      EXPECT_EQ(run(io::read_encoding(s, c.path)).debug(), c.debug);
      // Metadata only.
      EXPECT_TRUE(chunk_requests(*s, "").empty());
    }
  }
  // A group answers without opening an array there.
  auto v2 = store("v2.zarr");
  run(io::read_encoding(v2, "/layers/csr"));
  EXPECT_TRUE(requests_under(*v2, "layers/csr/.zarray").empty());
  auto v3 = store("v3.zarr");
  run(io::read_encoding(v3, "/layers/csr"));
  EXPECT_EQ(requests_under(*v3, "layers/csr/").size(), 1u);
}

TEST(AnnDataElements, ElementsThatDoNotReadEndTheCall) {
  auto odd = store("odd.zarr");
  // The array's open error is quoted, not the group's.
  EXPECT_EQ(failure_of(io::read_encoding(odd, "/nowhere")),
            R"(Failed to open AnnData element at "/nowhere": no array at "/nowhere": neither "nowhere/zarr.json" )"
            R"(nor "nowhere/.zarray" exists)");
  EXPECT_EQ(failure_of(io::read_encoding(odd, "/plain")),
            "Invalid AnnData encoding attributes at \"/plain\": missing field `encoding-type`");
  EXPECT_EQ(failure_of(io::read_encoding(odd, "/sparse_tag")),
            "Invalid AnnData encoding attributes at \"/sparse_tag\": unknown variant `sparse`, expected one of "
            "`anndata`, `raw`, `dict`, `nullable-integer`, `nullable-boolean`, `nullable-string-array`, "
            "`awkward-array`, `csr_matrix`, `csc_matrix`, `array`, `string-array`, `string`, `numeric-scalar`, "
            "`rec-array`, `categorical`, `dataframe`");
  // An array that does not open is no retrieval error.
  EXPECT_EQ(failure_of(io::read_string_array(odd, "/nowhere")),
            R"(no array at "/nowhere": neither "nowhere/zarr.json" nor "nowhere/.zarray" exists)");
}

TEST(AnnDataElements, DataframeIndexes) {
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    auto s = store(format);
    EXPECT_EQ(run(io::read_dataframe_index(s, "/obs")), strings(meta()["obs_names"]));
    EXPECT_EQ(run(io::read_dataframe_index(s, "/var")), strings(meta()["var_names"]));
    EXPECT_EQ(failure_of(io::read_dataframe_index(s, "/layers/csr")),
              R"(Expected a dataframe encoding at "/layers/csr", got CsrMatrix { shape: [23, 7], )"
              "encoding_version: V0_1_0 }");
  }
  // An index kept as a nullable string array is read from its values; its mask is not read.
  auto odd = store("odd.zarr");
  EXPECT_EQ(run(io::read_dataframe_index(odd, "/df_nullable_index")), strings(meta()["nullable_index"]));
  EXPECT_TRUE(requests_under(*odd, "df_nullable_index/names/mask").empty());
  EXPECT_EQ(failure_of(io::read_dataframe_index(odd, "/df_cat_index")),
            R"(Unsupported dataframe index encoding at "/df_cat_index/names": Categorical { ordered: false, )"
            "encoding_version: V0_2_0 }");
}

TEST(AnnDataElements, SparseShapes) {
  auto v3 = store("v3.zarr");
  EXPECT_EQ(run(io::read_sparse_matrix_shape(v3, "/layers/csc")), (std::vector<std::uint64_t>{23, 7}));
  EXPECT_EQ(failure_of(io::read_sparse_matrix_shape(v3, "/X")),
            R"(Expected a csr_matrix or csc_matrix encoding at "/X", got Array { encoding_version: V0_2_0 })");
}

TEST(AnnDataElements, IntegerRangesKeepTheirType) {
  auto odd = store("odd.zarr");
  const io::IntArray u64 = run(io::read_int_array_range(odd, "/u64", 1, 3));
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint64_t>>(u64.storage()));
  EXPECT_EQ(u64.offset_at(0), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(u64.offset_at(1), 5u);

  const io::IntArray i8 = run(io::read_int_array_range(odd, "/i8_neg", 0, 2));
  ASSERT_TRUE(std::holds_alternative<std::vector<std::int8_t>>(i8.storage()));
  EXPECT_EQ(i8.offset_at(0), 3u);
  const struct {
    std::size_t index;
    const char* message;
  } refused[] = {
      {1, "Sparse matrix offsets (indptr) must be non-negative"},
      {2, "index out of bounds: the len is 2 but the index is 2"},
  };
  for (const auto& r : refused) {
    try {
      i8.offset_at(r.index);
      ADD_FAILURE() << r.message;
    } catch (const Failure& f) {
      EXPECT_STREQ(f.what(), r.message);
    }
  }

  odd->clear_requests();
  EXPECT_EQ(failure_of(io::read_int_array_range(odd, "/f32", 0, 2)),
            R"(Unsupported dtype "float32" for sparse matrix index array "/f32" (expected an integer type))");
  EXPECT_TRUE(chunk_requests(*odd, "").empty());
  // A range outside the array is the reader's retrieval error, for the caller to judge.
  EXPECT_EQ(failure_of(io::read_int_array_range(odd, "/u64", 2, 9)).rfind("zarr::Error Retrieval(", 0), 0u);
}

// ---- matrix columns ------------------------------------------------------------------------------

TEST(AnnDataColumns, EveryColumnEqualsNumpyInBothFormats) {
  const std::size_t columns = meta()["shape"][1];
  const struct {
    const char* path;
    const char* expected;
  } matrices[] = {{"/X", "X"}, {"/layers/csr", "csr"}, {"/layers/csc", "csc"}, {"/layers/dense", "dense"}};
  for (const char* format : kFormats) {
    auto s = store(format);
    for (const auto& m : matrices) {
      for (std::size_t c = 0; c < columns; ++c) {
        SCOPED_TRACE(std::string(format) + " " + m.path + " column " + std::to_string(c));
        EXPECT_EQ(run(io::read_matrix_column_f32(s, m.path, c)), expected_column(m.expected, c, columns));
      }
    }
  }
}

// Behind the real asynchronous store of the bridge, chunks that were never written read as the fill
// value in both formats.
TEST(AnnDataColumns, ReadThroughTheStoreBridge) {
  const std::size_t columns = meta()["shape"][1];
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    auto memory = store(format);
    set_host_store_functions(std::make_shared<test::ServingHost>(memory));
    auto bridged = std::make_shared<AsyncQuarvelStore>("adata", true);
    for (std::size_t c = 0; c < columns; ++c) {
      EXPECT_EQ(run(io::read_matrix_column_f32(bridged, "/X", c)), expected_column("X", c, columns));
      EXPECT_EQ(run(io::read_matrix_column_f32(bridged, "/layers/csc", c)), expected_column("csc", c, columns));
    }
    EXPECT_EQ(run(io::read_dataframe_index(bridged, "/var")), strings(meta()["var_names"]));
    set_host_store_functions(nullptr);
  }
}

template <class T>
std::vector<T> elements(const NumericData& data) {
  return *std::get<NumericData::Array<T>>(data.storage());
}

std::vector<float> as_f32(const NumericData& data) {
  const auto f = data.as_f32();
  return {f.span().begin(), f.span().end()};
}

TEST(AnnDataColumns, CsrBlocksOfAnySizeEqualScipy) {
  const std::size_t columns = meta()["shape"][1];
  auto v3 = store("v3.zarr");
  auto odd = store("odd.zarr");
  for (std::uint64_t block : {1, 2, 3, 5, 64}) {
    SCOPED_TRACE("block size " + std::to_string(block));
    for (std::size_t c = 0; c < columns; ++c) {
      const NumericData col = run(io::read_csr_column_numeric(v3, "/layers/csr", c, block));
      ASSERT_EQ(col.type(), NumericType::Float64);
      EXPECT_EQ(as_f32(col), expected_column("csr", c, columns)) << "column " << c;
    }
    // Empty rows, a column named twice in one row (the later entry wins), a negative column,
    // unsigned 16-bit offsets and signed 8-bit indices; the values keep their integer type.
    for (std::size_t c = 0; c < 5; ++c) {
      const NumericData col = run(io::read_csr_column_numeric(odd, "/csr_mixed", c, block));
      ASSERT_EQ(col.type(), NumericType::Int32);
      EXPECT_EQ(as_f32(col), expected_column("csr_mixed", c, 5)) << "column " << c;
    }
  }
  // Unsigned 8-bit indices: a column they cannot name answers zeros.
  for (std::size_t c : {0, 7, 255, 300, 399}) {
    EXPECT_EQ(run(io::read_matrix_column_f32(odd, "/csr_u8", c)), expected_column("csr_u8", c, 400)) << c;
  }
  // Unsigned types throughout, by scipy.
  for (std::size_t c = 0; c < 4; ++c) {
    const NumericData col = run(io::read_csc_column_numeric(odd, "/csc_uint", c));
    ASSERT_EQ(col.type(), NumericType::Uint16);
    EXPECT_EQ(as_f32(col), expected_column("csc_uint", c, 4)) << c;
  }
}

TEST(AnnDataColumns, ReadsFetchOnlyWhatTheColumnNeeds) {
  auto v3 = store("v3.zarr");
  // No row holds column 3: the indices are scanned, the values never read.
  const auto none = run(io::read_matrix_column_f32(v3, "/layers/csr", 3));
  EXPECT_EQ(none, std::vector<float>(23, 0.0f));
  EXPECT_FALSE(chunk_requests(*v3, "layers/csr/indices/").empty());
  EXPECT_TRUE(chunk_requests(*v3, "layers/csr/data/").empty());

  auto odd = store("odd.zarr");
  // Equal offsets: neither the indices nor the values are fetched, only the values' data type.
  const NumericData empty = run(io::read_csc_column_numeric(odd, "/csc_uint", 2));
  EXPECT_EQ(elements<std::uint16_t>(empty), std::vector<std::uint16_t>(5, 0));
  EXPECT_TRUE(requests_under(*odd, "csc_uint/indices").empty());
  EXPECT_TRUE(chunk_requests(*odd, "csc_uint/data/").empty());

  // Column 2 of the mixed matrix is entry 7, in row 4. With blocks of two, only the entry block
  // [7, 9) holds it, so only the value chunks of entries 6-7 and 8-9 (chunks of two) are read.
  odd->clear_requests();
  const NumericData col = run(io::read_csr_column_numeric(odd, "/csr_mixed", 2, 2));
  EXPECT_EQ(elements<std::int32_t>(col), (std::vector<std::int32_t>{0, 0, 0, 0, 18, 0}));
  EXPECT_EQ(chunk_requests(*odd, "csr_mixed/data/"),
            (std::vector<std::string>{"csr_mixed/data/c/3", "csr_mixed/data/c/4"}));

  // No rows: an empty column, and no offset is read.
  odd->clear_requests();
  EXPECT_TRUE(run(io::read_matrix_column_f32(odd, "/csr_zero_rows", 1)).empty());
  EXPECT_TRUE(chunk_requests(*odd, "csr_zero_rows/").empty());
}

TEST(AnnDataColumns, RefusalsComeBeforeTheReadsTheyWouldSpoil) {
  const struct {
    const char* path;
    std::uint64_t column;
    const char* message;
    const char* unread;  // no key under this prefix is fetched
  } cases[] = {
      {"/csr_float_indptr", 0,
       R"(Unsupported dtype "float64" for sparse matrix index array "/csr_float_indptr/indptr" )"
       "(expected an integer type)",
       "csr_float_indptr/indices/c"},
      {"/dense_i32", 0,
       R"(Unsupported dtype "int32" for AnnData expression array "/dense_i32" (expected float32 or float64))",
       "dense_i32/c"},
      {"/csr_bool", 0, R"(Unsupported dtype "bool" for AnnData sparse expression matrix "/csr_bool/data")",
       "csr_bool/indptr"},
      {"/csr_neg_indptr", 0, "Sparse matrix offsets (indptr) must be non-negative", "csr_neg_indptr/indices/c"},
      {"/csr_shape_mismatch", 0,
       R"(Sparse matrix "/csr_shape_mismatch" has 5 rows in its shape, so its "indptr" must hold 6 offsets, )"
       "but its shape is [4]",
       "csr_shape_mismatch/indptr/c"},
      {"/csc_shape_mismatch", 0,
       R"(Sparse matrix "/csc_shape_mismatch" has 5 columns in its shape, so its "indptr" must hold 6 )"
       "offsets, but its shape is [4]",
       "csc_shape_mismatch/indptr/c"},
      {"/csc_decreasing", 1, R"(Sparse matrix offsets (indptr) of "/csc_decreasing" decrease at column 1: 3 then 1)",
       "csc_decreasing/indices"},
      {"/csr_decreasing", 0, R"(Sparse matrix offsets (indptr) of "/csr_decreasing" decrease at row 2: 3 then 2)",
       "csr_decreasing/indices/c"},
      // A CSC matrix meets its values' type only after its offsets and the column's row indices.
      {"/csc_bool", 1, R"(Unsupported dtype "bool" for AnnData sparse expression matrix "/csc_bool/data")",
       "csc_bool/data/c"},
      {"/csc_neg", 0, "Sparse matrix row index must be non-negative", ""},
      {"/csc_row_past_end", 0, "index out of bounds: the len is 2 but the index is 5", ""},
      {"/csr_empty_shape", 0, "index out of bounds: the len is 0 but the index is 0", "csr_empty_shape/indptr"},
      {"/df_cat_index", 0,
       R"(Unsupported AnnData expression matrix encoding at "/df_cat_index": DataFrame { column_order: [], )"
       R"(index: "names", encoding_version: V0_2_0 })",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto odd = store("odd.zarr");
    EXPECT_EQ(failure_of(io::read_matrix_column_f32(odd, c.path, c.column)), c.message);
    if (*c.unread) {
      EXPECT_EQ(requests_under(*odd, c.unread), std::vector<std::string>{});
    }
  }
  // Blocks share their boundary offset: a fall between two row blocks is found too.
  for (std::uint64_t block : {1, 2}) {
    EXPECT_EQ(failure_of(io::read_csr_column_numeric(store("odd.zarr"), "/csr_decreasing", 0, block)),
              R"(Sparse matrix offsets (indptr) of "/csr_decreasing" decrease at row 2: 3 then 2)")
        << "block size " << block;
  }
  // Negative indices of a CSR matrix name no column and are passed over (row 4 of the mixed matrix).
  EXPECT_EQ(run(io::read_matrix_column_f32(store("odd.zarr"), "/csr_mixed", 4)),
            expected_column("csr_mixed", 4, 5));
}

TEST(AnnDataColumns, RetrievalErrorsAreAnsweredToTheCaller) {
  auto v3 = store("v3.zarr");
  auto odd = store("odd.zarr");
  const struct {
    std::shared_ptr<zarr::MemoryStore> store;
    const char* path;
    std::uint64_t column;
  } cases[] = {
      {v3, "/X", 7},                    // past the last column of a dense matrix
      {v3, "/layers/csc", 7},           // and of a CSC matrix
      {odd, "/csr_short_data", 2},      // values shorter than the indices
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(io::read_matrix_column_f32(c.store, c.path, c.column)).rfind("zarr::Error Retrieval(", 0),
              0u)
        << c.path;
  }
  // Past the last column of a CSR matrix the scan finds nothing.
  EXPECT_EQ(run(io::read_matrix_column_f32(v3, "/layers/csr", 7)), std::vector<float>(23, 0.0f));
}

TEST(AnnDataColumns, FindAndScatter) {
  const io::IntArray u8(std::vector<std::uint8_t>{3, 255, 3, 0});
  EXPECT_EQ(io::find_column_entries(u8, 3), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(io::find_column_entries(u8, 255), (std::vector<std::size_t>{1}));
  EXPECT_TRUE(io::find_column_entries(u8, 256 + 3).empty());  // would wrap to 3
  const io::IntArray i8(std::vector<std::int8_t>{-128, 127, -1});
  EXPECT_TRUE(io::find_column_entries(i8, 128).empty());  // would wrap to -128
  EXPECT_EQ(io::find_column_entries(i8, 127), (std::vector<std::size_t>{1}));

  // Pairs up to the shorter list; the later pair for a row wins.
  const io::IntArray rows(std::vector<std::int16_t>{2, 0, 2, 1});
  EXPECT_EQ(io::scatter_column(rows, std::vector<double>{1.5, 2.5, 3.5}, 4), (std::vector<double>{2.5, 0, 3.5, 0}));
  EXPECT_EQ(io::scatter_column(io::IntArray(std::vector<std::uint64_t>{1}), std::vector<std::uint8_t>{7, 8}, 2),
            (std::vector<std::uint8_t>{0, 7}));
}

// ---- a matrix of ten million rows ----------------------------------------------------------------

const char* kBigWriter = R"PY(
import numpy as np, zarr, warnings
warnings.filterwarnings("ignore")
rows = 10_000_000
# Entries of column 2 at the edges of the row blocks, and one of column 0.
entry_rows = np.array([0, 4718591, 4718592, 9437183, 9437184, 9999999, 9999999])
entry_cols = np.array([2, 2, 2, 2, 2, 0, 2])
counts = np.bincount(entry_rows, minlength=rows)
indptr = np.concatenate([[0], np.cumsum(counts)]).astype("int32")
g = zarr.open_group("big.zarr", mode="w", zarr_format=3)
g.attrs.update({"encoding-type": "csr_matrix", "encoding-version": "0.1.0", "shape": [rows, 3]})
a = g.create_array("indptr", shape=indptr.shape, dtype="int32", chunks=(524288,))
a[...] = indptr
g.create_array("indices", shape=(7,), dtype="int32", chunks=(7,))[...] = entry_cols
g.create_array("data", shape=(7,), dtype="float32", chunks=(7,))[...] = np.arange(1, 8, dtype="float32")
)PY";

TEST(AnnDataColumns, TenMillionRowsAreScannedInThreeRowBlocks) {
  const auto dir = adata_test::shared_fixture_dir(kBigWriter, "adata_big");
  ASSERT_TRUE(std::filesystem::exists(dir / ".written")) << "the writer failed";
  auto s = std::make_shared<zarr::MemoryStore>();
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "big.zarr")) {
    if (!e.is_regular_file()) continue;
    const std::string text = zarr::test::read_text(e.path());
    s->set(std::filesystem::relative(e.path(), dir / "big.zarr").generic_string(),
           std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  const NumericData col = run(io::read_csr_column_numeric(s, "", 2));
  const auto& values = elements<float>(col);
  ASSERT_EQ(values.size(), 10'000'000u);
  const std::pair<std::size_t, float> at[] = {{0, 1},       {4718591, 2}, {4718592, 3},
                                              {9437183, 4}, {9437184, 5}, {9999999, 7}};
  double total = 0;
  for (float v : values) total += v;
  EXPECT_EQ(total, 1 + 2 + 3 + 4 + 5 + 7);
  for (const auto& [row, value] : at) EXPECT_EQ(values[row], value) << row;

  // Blocks of rows [0, 4718592), [4718592, 9437184) and [9437184, 10000000) read offsets up to and
  // including their end row: the offset chunks of 524288 that hold rows 4718592 (chunk 9) and
  // 9437184 (chunk 18) are read twice, every other chunk once.
  std::map<std::string, int> reads;
  for (const auto& key : chunk_requests(*s, "indptr/")) ++reads[key];
  ASSERT_EQ(reads.size(), 20u);
  for (const auto& [key, n] : reads)
    EXPECT_EQ(n, key == "indptr/c/9" || key == "indptr/c/18" ? 2 : 1) << key;
}

}  // namespace
}  // namespace vorla
