/*
 * Reads parts of AnnData elements from a Zarr store: encodings, string arrays, dataframe indexes,
 * sparse shapes and single matrix columns. A column read first takes the element's encoding from
 * its attributes, then goes the dense, CSR or CSC way. CSR has to scan the index array block by
 * block and look up the row of each hit, while CSC finds its entries from two offsets and scatters
 * them. Row counts and data types are tested on metadata before the values are read. The functions
 * share no state beyond the store pointer they pass along, and element types known only at run
 * time are turned into template arguments by callbacks.
 */
#include "zarr/adata_io.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/bounds.hpp"
#include "platform/failure.hpp"
#include "platform/memory.hpp"
#include "platform/read/error.hpp"
#include "platform/read/read.hpp"
#include "platform/zarr/error.hpp"
#include "platform/zarr/group.hpp"
#include "platform/zarr/subset.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla::adata_io {
namespace {

// An empty tag that carries an element type into a generic lambda as an argument; the lambda gets
// the type back through decltype.
template <class T>
struct Type {
  using type = T;
};

// a + b; an overflow ends the call with a message naming what was computed.
std::uint64_t add_checked(std::uint64_t a, std::uint64_t b, const char* what) {
  // Column 2^64 - 1 plus 1 would wrap to 0, and a range built from it would end before it starts.
  std::uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) throw Failure(std::string(what) + " overflows 64 bits");
  return r;
}

// An array that does not open ends the call: it is no retrieval error that a layer could give up
// on (see the header).
async::Task<zarr::Array> open_array(zarr::StorePtr store, std::string path) {
  try {
    co_return co_await zarr::Array::open(std::move(store), std::move(path));
  } catch (const zarr::Error& e) {
    // Only the text is kept, so a handler for zarr::Error further up no longer matches this
    // failure.
    throw Failure(e.what());
  }
}

// The one-dimensional subset [start, end). Built outside the coroutines: g++ 12 cannot keep the
// braced list of ranges in a coroutine template's frame.
zarr::ArraySubset range_subset(std::uint64_t start, std::uint64_t end) {
  return zarr::ArraySubset::from_ranges({{start, end}});
}

// Calls `f(Type<T>{})` for the element type of one of the eight integer data types; nothing for
// any other name.
template <class F>
bool with_integer_type(const std::string& name, F&& f) {
  // The comma runs the callback, drops its result and returns true, so the answer tells whether
  // the name was known, not what the callback did.
  if (name == "uint8") return f(Type<std::uint8_t>{}), true;
  if (name == "uint16") return f(Type<std::uint16_t>{}), true;
  if (name == "uint32") return f(Type<std::uint32_t>{}), true;
  if (name == "uint64") return f(Type<std::uint64_t>{}), true;
  if (name == "int8") return f(Type<std::int8_t>{}), true;
  if (name == "int16") return f(Type<std::int16_t>{}), true;
  if (name == "int32") return f(Type<std::int32_t>{}), true;
  if (name == "int64") return f(Type<std::int64_t>{}), true;
  return false;
}

// The same for the ten numeric data types of a sparse matrix's values.
template <class F>
bool with_numeric_type(const std::string& name, F&& f) {
  // The callback is passed on without being forwarded, because the two branches below may still
  // have to call it.
  if (with_integer_type(name, f)) return true;
  if (name == "float32") return f(Type<float>{}), true;
  if (name == "float64") return f(Type<double>{}), true;
  return false;
}

// A column of `rows` values of the matrix at `path` is refused, before any of its chunks is read,
// past the bound of every column read from a store.
void check_column_rows(std::uint64_t rows, const std::string& path) {
  zarr_numeric_data::check_read_elements(rows, "a column of AnnData matrix " + path);
}

// `rows` zeros. The row count comes from stored attributes: a count that cannot be held ends the
// call with a message instead of escaping as an allocation failure.
template <class T>
std::vector<T> zeros(std::uint64_t rows) {
  // The division has to come first. For 8-byte values and 2^61 rows the product wraps to 0 and
  // would pass the memory test on the right.
  if (rows > std::numeric_limits<std::size_t>::max() / sizeof(T) ||
      rows * sizeof(T) > memory::physical_bytes())
    throw Failure("AnnData matrix has too many rows to hold a column: " + std::to_string(rows));
  // A count below the physical memory can still fail to allocate, so both exceptions end in the
  // same message as the test above.
  try {
    return std::vector<T>(static_cast<std::size_t>(rows));
  } catch (const std::bad_alloc&) {
    throw Failure("AnnData matrix has too many rows to hold a column: " + std::to_string(rows));
  } catch (const std::length_error&) {
    throw Failure("AnnData matrix has too many rows to hold a column: " + std::to_string(rows));
  }
}

// The integer data type of an opened index array; other types end the call before any read.
std::string integer_type_of(const zarr::Array& array) {
  const std::string& name = array.data_type().require_v3_name();
  // The empty callback turns the dispatch into a plain test of the name.
  if (!with_integer_type(name, [](auto) {}))
    throw Failure("Unsupported dtype " + bounds::quoted(name) + " for sparse matrix index array " + bounds::quoted(array.path()) +
                  " (expected an integer type)");
  return name;
}

// Reads the entries [start, end) in their stored integer type. The last branch stands for int64
// without testing the name, because integer_type_of has already refused all but the eight known
// ones. A type added to with_integer_type therefore needs its own branch here too, or it would be
// read as int64. The array is held by reference and must outlive the task.
async::Task<IntArray> read_int_range(const zarr::Array& array, std::uint64_t start, std::uint64_t end) {
  zarr::ArraySubset subset = range_subset(start, end);
  const std::string name = integer_type_of(array);
  IntArray out;
  // One branch per type, each awaited on its own: the choice is made before the read.
  if (name == "uint8") out = IntArray(co_await array.retrieve_array_subset_elements<std::uint8_t>(subset));
  else if (name == "uint16") out = IntArray(co_await array.retrieve_array_subset_elements<std::uint16_t>(subset));
  else if (name == "uint32") out = IntArray(co_await array.retrieve_array_subset_elements<std::uint32_t>(subset));
  else if (name == "uint64") out = IntArray(co_await array.retrieve_array_subset_elements<std::uint64_t>(subset));
  else if (name == "int8") out = IntArray(co_await array.retrieve_array_subset_elements<std::int8_t>(subset));
  else if (name == "int16") out = IntArray(co_await array.retrieve_array_subset_elements<std::int16_t>(subset));
  else if (name == "int32") out = IntArray(co_await array.retrieve_array_subset_elements<std::int32_t>(subset));
  else out = IntArray(co_await array.retrieve_array_subset_elements<std::int64_t>(subset));
  co_return out;
}

// The sparse matrix's "indptr" must hold one offset more than the compressed dimension has
// entries; otherwise the scan would read past the offsets or miss rows. Checked from metadata,
// before any offset is read.
async::Task<zarr::Array> open_checked_indptr(zarr::StorePtr store, std::string path, const char* dimension,
                                             std::uint64_t extent) {
  // Row or column i owns the entries from offset i up to offset i + 1, hence the one extra: three
  // rows with 2, 0 and 3 entries are stored as the four offsets 0, 2, 2, 5.
  zarr::Array indptr = co_await open_array(std::move(store), path + "/indptr");
  const std::uint64_t expected = add_checked(extent, 1, "the sparse matrix offset count");
  // The number of dimensions is tested first, so the extent is not looked up in an empty shape.
  if (indptr.shape().size() != 1 || indptr.shape()[0] != expected) {
    std::string found;
    for (auto x : indptr.shape()) found += (found.empty() ? "" : ", ") + std::to_string(x);
    throw Failure("Sparse matrix " + bounds::quoted(path) + " has " + std::to_string(extent) + " " + dimension +
                  " in its shape, so its \"indptr\" must hold " + std::to_string(expected) +
                  " offsets, but its shape is [" + found + "]");
  }
  co_return indptr;
}

// The position of the row that holds entry `position`: the last offset of the block at or below it.
// The offsets are compared in their own type; they are taken to be non-decreasing, so empty rows
// (an offset equal to the next) are passed over.
template <class O>
std::size_t row_in_block(const std::vector<O>& offsets, std::uint64_t position) {
  // Without this test the cast below could change the value: position 300 with uint8 offsets would
  // become 44 and land in a wrong row.
  if (position > static_cast<std::uint64_t>(std::numeric_limits<O>::max()))
    throw Failure("Sparse matrix entry position does not fit in the dtype of its indptr array");
  const O p = static_cast<O>(position);
  // For a position before the block, upper_bound would return the beginning and the subtraction of
  // 1 would wrap around.
  if (offsets.empty() || p < offsets.front())
    throw Failure("Sparse matrix entry position must lie at or after the block's first indptr offset");
  // With offsets 0, 2, 2, 5 and position 2, the first larger offset is 5 at index 3, so the answer
  // is row 2. The empty row 1, which starts at the same offset, is passed over.
  const auto it = std::upper_bound(offsets.begin(), offsets.end(), p);
  return static_cast<std::size_t>(it - offsets.begin()) - 1;
}

// The row lookup takes a block's offsets to be non-decreasing; offsets that fall would place
// entries in rows of other blocks, or skip them, and answer a wrong column without a word. Blocks
// share their boundary offset, so checking each block checks the whole "indptr".
void require_rising_offsets(const IntArray& offsets, std::uint64_t first_row, const std::string& path) {
  std::visit(
      [&](const auto& v) {
        for (std::size_t i = 1; i < v.size(); ++i) {
          // Equal neighbours are an empty row and are allowed.
          if (v[i] >= v[i - 1]) continue;
          // The row named is the one between the two offsets: with first_row 4 and a fall at i = 2
          // it is row 5.
          throw Failure("Sparse matrix offsets (indptr) of " + bounds::quoted(path) + " decrease at row " +
                        std::to_string(first_row + i - 1) + ": " + std::to_string(v[i - 1]) + " then " +
                        std::to_string(v[i]));
        }
      },
      offsets.storage());
}

// Builds one column of a CSR matrix in two nested loops: the outer one takes `block` rows of
// offsets at a time, the inner one walks the entries of those rows in spans of at most `block`. No
// read of offsets, indices or values therefore grows with the size of the matrix. `block` must be
// positive, which the public caller checks.
template <class T>
async::Task<std::vector<T>> read_csr_column_values(const std::string& path, const zarr::Array& indptr,
                                                   const zarr::Array& indices_array, const zarr::Array& data,
                                                   std::uint64_t column, std::uint64_t rows, std::uint64_t block) {
  // Rows without a stored entry for the column keep this zero.
  std::vector<T> out = zeros<T>(rows);
  for (std::uint64_t r0 = 0; r0 < rows;) {
    const std::uint64_t len = std::min(block, rows - r0);
    // One offset more than rows, to know where the last row ends. With 10 rows and a block of 4
    // the reads are [0, 5), [4, 9) and [8, 11).
    const IntArray offsets = co_await read_int_range(indptr, r0, add_checked(r0 + len, 1, "the row block end"));
    // offset_at refuses a negative first offset. Together with the test for falling offsets below,
    // that rules out negative values in the whole block, so the scan starts and ends at real
    // positions.
    const std::uint64_t start = offsets.offset_at(0);
    const std::uint64_t end = offsets.offset_at(static_cast<std::size_t>(len));
    require_rising_offsets(offsets, r0, path);
    for (std::uint64_t e0 = start; e0 < end;) {
      // Comparing the remaining length instead of e0 + block avoids an overflow near the top of
      // the range. Entries 0 to 10 with a block of 4 give the spans [0, 4), [4, 8) and [8, 10).
      const std::uint64_t e1 = end - e0 > block ? e0 + block : end;
      std::vector<std::size_t> matches;
      {
        // The inner scope releases the indices before the values of the same span are loaded, so
        // the two are not held together.
        const IntArray indices = co_await read_int_range(indices_array, e0, e1);
        matches = find_column_entries(indices, column);
      }
      // A span that never names the column costs no read of its values.
      if (!matches.empty()) {
        std::vector<std::size_t> match_rows;
        match_rows.reserve(matches.size());
        std::visit(
            [&](const auto& v) {
              // Matches count from the start of the span, but offsets count from the start of the
              // matrix, so e0 is added before the lookup. The resulting rows count from r0.
              for (std::size_t p : matches) match_rows.push_back(row_in_block(v, e0 + p));
            },
            offsets.storage());
        // The whole span is read, not just the matches, so that p indexes the values exactly as it
        // indexed the indices.
        const std::vector<T> values =
            co_await data.retrieve_array_subset_elements<T>(range_subset(e0, e1));
        for (std::size_t k = 0; k < matches.size(); ++k) {
          const std::size_t p = matches[k];
          if (p >= values.size()) throw_index_out_of_bounds(values.size(), p);
          const std::uint64_t row = r0 + match_rows[k];
          if (row >= rows) throw_index_out_of_bounds(static_cast<std::size_t>(rows), static_cast<std::size_t>(row));
          // If a row names the column more than once, the entry stored last stands; the values are
          // not summed.
          out[static_cast<std::size_t>(row)] = values[p];
        }
      }
      e0 = e1;
    }
    r0 += len;
  }
  co_return out;
}

// Owns the path and the arrays in its own frame. The task is created inside a callback and awaited
// after that has returned, and the inner coroutine holds references to these copies.
template <class T>
async::Task<NumericData> read_csr_as(std::string path, zarr::Array indptr, zarr::Array indices, zarr::Array data,
                                     std::uint64_t column, std::uint64_t rows, std::uint64_t block) {
  co_return NumericData(co_await read_csr_column_values<T>(path, indptr, indices, data, column, rows, block));
}

// `indices` points into the caller's frame, which awaits this task at once.
template <class T>
async::Task<NumericData> read_csc_as(const zarr::Array& data, const IntArray* indices, std::uint64_t start,
                                     std::uint64_t end, std::uint64_t rows) {
  // A null pointer means a column without stored entries: the zeros still have the matrix's
  // element type, and no value is read.
  if (!indices) co_return NumericData(zeros<T>(rows));
  const std::vector<T> values =
      co_await data.retrieve_array_subset_elements<T>(range_subset(start, end));
  co_return NumericData(scatter_column(*indices, values, rows));
}

std::string unsupported_sparse_dtype(const std::string& name, const std::string& data_path) {
  return "Unsupported dtype " + bounds::quoted(name) + " for AnnData sparse expression matrix " + bounds::quoted(data_path);
}

// The row count of a sparse matrix: the first value of its shape.
std::uint64_t first_extent(const std::vector<std::uint64_t>& shape) {
  // An empty shape ends the call here instead of reading past the vector.
  if (shape.empty()) throw_index_out_of_bounds(0, 0);
  return shape[0];
}

}  // namespace

// ---- elements ------------------------------------------------------------------------------------

async::Task<AnnDataEncoding> read_encoding(zarr::StorePtr store, std::string path) {
  std::optional<zarr::Json> attributes;
  // The element is tried as a group first, then as an array. Any zarr::Error of the group attempt
  // merely leads to the second one, and if that fails too, its text is the one reported. Both
  // attempts copy the store pointer because either may need it.
  try {
    const zarr::Group group = co_await zarr::Group::open(store, path);
    attributes = group.attributes();
  } catch (const zarr::Error&) {
    // Not a group (or none there): the element may be an array.
  }
  if (!attributes) {
    std::optional<std::string> open_error;
    try {
      const zarr::Array array = co_await zarr::Array::open(store, path);
      attributes = array.attributes();
    } catch (const zarr::Error& e) {
      open_error = e.what();
    }
    if (open_error) throw Failure("Failed to open AnnData element at " + bounds::quoted(path) + ": " + *open_error);
  }
  try {
    // Parsing is kept apart from opening, so bad attributes on an element that does exist get a
    // message of their own.
    co_return AnnDataEncoding::from_json(*attributes);
  } catch (const read::Error& e) {
    throw Failure("Invalid AnnData encoding attributes at " + bounds::quoted(path) + ": " + e.text());
  }
}

async::Task<std::vector<std::string>> read_string_array(zarr::StorePtr store, std::string path) {
  const zarr::Array array = co_await open_array(std::move(store), path);
  zarr::ArraySubset whole = zarr::ArraySubset::whole(array.shape());
  // The count follows from the shape alone, so an oversized array is refused before its strings
  // are loaded.
  zarr_numeric_data::check_read_elements(whole.num_elements(),
                                         zarr_numeric_data::describe_array(path, array.shape()));
  co_return co_await array.retrieve_array_subset_strings(std::move(whole));
}

// Follows two levels of encoding: the dataframe's attributes name the index column, and that
// column's own encoding tells where its strings lie. A frame "obs" whose index is "_index" leads
// to "obs/_index", or to "obs/_index/values" if the strings are nullable.
async::Task<std::vector<std::string>> read_dataframe_index(zarr::StorePtr store, std::string group_path) {
  const AnnDataEncoding encoding = co_await read_encoding(store, group_path);
  const auto* frame = encoding.get_if<AnnDataEncoding::DataFrame>();
  if (!frame)
    throw Failure("Expected a dataframe encoding at " + bounds::quoted(group_path) + ", got " + encoding.debug());
  const std::string index_path = group_path + "/" + frame->index;
  const AnnDataEncoding index_encoding = co_await read_encoding(store, index_path);
  std::string values_path;
  // Just the strings are read; which of them are marked as missing is not looked at.
  if (index_encoding.get_if<AnnDataEncoding::NullableStringArray>()) values_path = index_path + "/values";
  else if (index_encoding.get_if<AnnDataEncoding::StringArray>()) values_path = index_path;
  else
    throw Failure("Unsupported dataframe index encoding at " + bounds::quoted(index_path) + ": " + index_encoding.debug());
  co_return co_await read_string_array(std::move(store), std::move(values_path));
}

// The shape is taken from the encoding attributes, since the one-dimensional arrays of a sparse
// matrix do not give both extents.
async::Task<std::vector<std::uint64_t>> read_sparse_matrix_shape(zarr::StorePtr store, std::string path) {
  const AnnDataEncoding encoding = co_await read_encoding(std::move(store), path);
  if (const auto* csr = encoding.get_if<AnnDataEncoding::CsrMatrix>()) co_return csr->shape;
  if (const auto* csc = encoding.get_if<AnnDataEncoding::CscMatrix>()) co_return csc->shape;
  throw Failure("Expected a csr_matrix or csc_matrix encoding at " + bounds::quoted(path) + ", got " + encoding.debug());
}

std::size_t IntArray::size() const {
  return std::visit([](const auto& v) { return v.size(); }, storage_);
}

std::uint64_t IntArray::offset_at(std::size_t index) const {
  return std::visit(
      [&](const auto& v) -> std::uint64_t {
        if (index >= v.size()) throw_index_out_of_bounds(v.size(), index);
        const auto x = v[index];
        // The sign is tested before widening, as an int32 of -1 would become 2^64 - 1. Unsigned
        // types skip the test at compile time.
        if constexpr (std::is_signed_v<std::remove_cvref_t<decltype(x)>>) {
          if (x < 0) throw Failure("Sparse matrix offsets (indptr) must be non-negative");
        }
        return static_cast<std::uint64_t>(x);
      },
      storage_);
}

async::Task<IntArray> read_int_array_range(zarr::StorePtr store, std::string path, std::uint64_t start,
                                           std::uint64_t end) {
  // The array stays in this frame until the read is done, because read_int_range only refers to
  // it.
  const zarr::Array array = co_await open_array(std::move(store), std::move(path));
  co_return co_await read_int_range(array, start, end);
}

// ---- matrix columns ------------------------------------------------------------------------------

std::vector<std::size_t> find_column_entries(const IntArray& indices, std::uint64_t column) {
  return std::visit(
      [&](const auto& v) {
        using I = typename std::remove_cvref_t<decltype(v)>::value_type;
        std::vector<std::size_t> out;
        // A column the indices' type cannot hold is named by no entry.
        if (column > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return out;
        // The range test above keeps this cast exact: with int8 indices, column 200 would
        // otherwise turn into -56.
        const I c = static_cast<I>(column);
        // Positions come out in rising order, counted from the start of the given span, and
        // repeated entries are all listed.
        for (std::size_t i = 0; i < v.size(); ++i)
          if (v[i] == c) out.push_back(i);
        return out;
      },
      indices.storage());
}

// Spreads a column's stored values over a dense vector. Indices 2, 0 with values 5, 7 and four
// rows give 7, 0, 5, 0.
template <class T>
std::vector<T> scatter_column(const IntArray& indices, const std::vector<T>& values, std::uint64_t rows) {
  std::vector<T> out = zeros<T>(rows);
  std::visit(
      [&](const auto& v) {
        // If the two lengths differ, the surplus of the longer one is ignored.
        const std::size_t n = std::min(v.size(), values.size());
        for (std::size_t k = 0; k < n; ++k) {
          const auto row = v[k];
          // A negative index gets its own message here; after the cast to unsigned it would only
          // show up as a huge row.
          if constexpr (std::is_signed_v<std::remove_cvref_t<decltype(row)>>) {
            if (row < 0) throw Failure("Sparse matrix row index must be non-negative");
          }
          if (static_cast<std::uint64_t>(row) >= rows)
            throw_index_out_of_bounds(static_cast<std::size_t>(rows), static_cast<std::size_t>(row));
          // For a repeated row the last value stands, as in the CSR scan.
          out[static_cast<std::size_t>(row)] = values[k];
        }
      },
      indices.storage());
  return out;
}

// The template's body is in this source file, so code elsewhere can link only against the types
// listed here. They are the ten that with_numeric_type accepts, and the two lists have to change
// together.
template std::vector<std::uint8_t> scatter_column(const IntArray&, const std::vector<std::uint8_t>&, std::uint64_t);
template std::vector<std::uint16_t> scatter_column(const IntArray&, const std::vector<std::uint16_t>&, std::uint64_t);
template std::vector<std::uint32_t> scatter_column(const IntArray&, const std::vector<std::uint32_t>&, std::uint64_t);
template std::vector<std::uint64_t> scatter_column(const IntArray&, const std::vector<std::uint64_t>&, std::uint64_t);
template std::vector<std::int8_t> scatter_column(const IntArray&, const std::vector<std::int8_t>&, std::uint64_t);
template std::vector<std::int16_t> scatter_column(const IntArray&, const std::vector<std::int16_t>&, std::uint64_t);
template std::vector<std::int32_t> scatter_column(const IntArray&, const std::vector<std::int32_t>&, std::uint64_t);
template std::vector<std::int64_t> scatter_column(const IntArray&, const std::vector<std::int64_t>&, std::uint64_t);
template std::vector<float> scatter_column(const IntArray&, const std::vector<float>&, std::uint64_t);
template std::vector<double> scatter_column(const IntArray&, const std::vector<double>&, std::uint64_t);

async::Task<std::vector<float>> read_dense_column_f32(zarr::StorePtr store, std::string path, std::uint64_t column) {
  const zarr::Array array = co_await open_array(std::move(store), path);
  // The shape must have an entry before the row count can be taken from it.
  if (array.shape().empty()) throw_index_out_of_bounds(0, 0);
  const std::uint64_t rows = array.shape()[0];
  check_column_rows(rows, path);
  // All rows of a single column: with 3 rows and column 4 the ranges are [0, 3) and [4, 5). They
  // describe two dimensions, rows first.
  zarr::ArraySubset subset =
      zarr::ArraySubset::from_ranges({{0, rows}, {column, add_checked(column, 1, "the column end")}});
  const std::string& name = array.data_type().require_v3_name();
  // Both reads move the subset, but co_return leaves the coroutine, so just one of them ever runs.
  if (name == "float32") co_return co_await array.retrieve_array_subset_elements<float>(std::move(subset));
  if (name != "float64")
    throw Failure("Unsupported dtype " + bounds::quoted(name) + " for AnnData expression array " + bounds::quoted(path) +
                  " (expected float32 or float64)");
  // Stored doubles are loaded in their own type and narrowed one by one, so for a moment both
  // vectors are held.
  const std::vector<double> wide = co_await array.retrieve_array_subset_elements<double>(std::move(subset));
  std::vector<float> out(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) out[i] = read::to_f32(wide[i]);
  co_return out;
}

async::Task<NumericData> read_csr_column_numeric(zarr::StorePtr store, std::string path, std::uint64_t column,
                                                 std::uint64_t block_size) {
  // With a block of 0 the scan would take zero rows at a time and never advance.
  if (block_size == 0) throw Failure("The CSR block size must be positive");
  const std::uint64_t rows = first_extent(co_await read_sparse_matrix_shape(store, path));
  check_column_rows(rows, path);
  const std::string data_path = path + "/data";
  zarr::Array data = co_await open_array(store, data_path);
  const std::string name = data.data_type().require_v3_name();
  // Tested before "indptr" and "indices" are opened, so a matrix with unusable values fails early.
  // It also guarantees that the dispatch below fills the task.
  if (!with_numeric_type(name, [](auto) {})) throw Failure(unsupported_sparse_dtype(name, data_path));
  zarr::Array indptr = co_await open_checked_indptr(store, path, "rows", rows);
  zarr::Array indices = co_await open_array(store, path + "/indices");
  // The callback is no coroutine and cannot await, so it only creates the task for the right type,
  // and the await follows outside. The arrays are moved in the single branch that matches.
  std::optional<async::Task<NumericData>> read;
  with_numeric_type(name, [&](auto type) {
    using T = typename decltype(type)::type;
    read.emplace(
        read_csr_as<T>(path, std::move(indptr), std::move(indices), std::move(data), column, rows, block_size));
  });
  co_return co_await std::move(*read);
}

async::Task<NumericData> read_csc_column_numeric(zarr::StorePtr store, std::string path, std::uint64_t column) {
  const std::vector<std::uint64_t> shape = co_await read_sparse_matrix_shape(store, path);
  const std::uint64_t rows = first_extent(shape);
  check_column_rows(rows, path);
  // The column count is the second extent, which the offset check needs.
  if (shape.size() < 2) throw_index_out_of_bounds(shape.size(), 1);
  const zarr::Array indptr = co_await open_checked_indptr(store, path, "columns", shape[1]);
  // Two neighbouring offsets bound the column: column 3 reads offsets 3 and 4, that is the range
  // [3, 5).
  const IntArray offsets =
      co_await read_int_range(indptr, column, add_checked(column, 2, "the column's offset range end"));
  const std::uint64_t start = offsets.offset_at(0);
  const std::uint64_t end = offsets.offset_at(1);
  // Caught here because start and end form the range of the reads below. Equal offsets are fine
  // and mean an empty column.
  if (end < start)
    throw Failure("Sparse matrix offsets (indptr) of " + bounds::quoted(path) + " decrease at column " +
                  std::to_string(column) + ": " + std::to_string(start) + " then " + std::to_string(end));
  // Stays empty for a column without stored entries, and then the index array is not even opened.
  std::optional<IntArray> indices;
  if (start != end) {
    const zarr::Array indices_array = co_await open_array(store, path + "/indices");
    indices = co_await read_int_range(indices_array, start, end);
  }
  const std::string data_path = path + "/data";
  // Opened even for an empty column, since its data type decides the type of the zeros returned.
  const zarr::Array data = co_await open_array(store, data_path);
  const std::string name = data.data_type().require_v3_name();
  std::optional<async::Task<NumericData>> read;
  with_numeric_type(name, [&](auto type) {
    using T = typename decltype(type)::type;
    // The task refers to `data` and `indices` in this frame, so it must be awaited before the
    // function ends.
    read.emplace(read_csc_as<T>(data, indices ? &*indices : nullptr, start, end, rows));
  });
  // No branch matched the name, so no task was made; this replaces the test that the CSR reader
  // does beforehand.
  if (!read) throw Failure(unsupported_sparse_dtype(name, data_path));
  co_return co_await std::move(*read);
}

async::Task<std::vector<float>> read_matrix_column_f32(zarr::StorePtr store, std::string matrix_path,
                                                       std::uint64_t column) {
  const AnnDataEncoding encoding = co_await read_encoding(store, matrix_path);
  if (encoding.get_if<AnnDataEncoding::Array>())
    co_return co_await read_dense_column_f32(std::move(store), std::move(matrix_path), column);
  // Both sparse readers answer in the stored element type; the conversion to float comes once,
  // after the branches.
  std::optional<NumericData> sparse;
  if (encoding.get_if<AnnDataEncoding::CsrMatrix>())
    sparse = co_await read_csr_column_numeric(std::move(store), matrix_path, column);
  else if (encoding.get_if<AnnDataEncoding::CscMatrix>())
    sparse = co_await read_csc_column_numeric(std::move(store), matrix_path, column);
  else
    throw Failure("Unsupported AnnData expression matrix encoding at " + bounds::quoted(matrix_path) + ": " +
                  encoding.debug());
  // Kept in a local so that both iterators below come from the same conversion result and it lives
  // until the copy is made.
  const NumericData::F32 values = sparse->as_f32();
  co_return std::vector<float>(values.span().begin(), values.span().end());
}

}  // namespace vorla::adata_io
