#pragma once
// Reading single AnnData elements from a Zarr store, and one column of an AnnData matrix without
// loading the matrix.
//
// Two kinds of failure are kept apart, as for whole-array columns: a failed retrieval of elements
// is thrown as the reader's `zarr::Error` unchanged (a layer gives up quietly when it is a store
// time-out), while everything the caller cannot repair (an element that does not open, an
// unexpected encoding or data type, inconsistent sparse offsets) ends the call with a plain
// `Failure`. Every operation reads through the store it is handed and keeps nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/numeric_data.hpp"
#include "platform/async/runtime.hpp"
#include "platform/zarr/array.hpp"
#include "platform/zarr/storage.hpp"
#include "zarr/adata_metadata.hpp"

namespace vorla::adata_io {

using adata_metadata::AnnDataEncoding;

// ---- elements ------------------------------------------------------------------------------------

// The encoding of the group at `path`, else of the array there. Reads metadata only.
async::Task<AnnDataEncoding> read_encoding(zarr::StorePtr store, std::string path);

// Every text of the string array at `path`, in storage order.
async::Task<std::vector<std::string>> read_string_array(zarr::StorePtr store, std::string path);

// The index of the dataframe group at `group_path`, one text per row (a string array or the
// values of a nullable string array).
async::Task<std::vector<std::string>> read_dataframe_index(zarr::StorePtr store, std::string group_path);

// The `shape` attribute of the sparse matrix element at `path`, rows first.
async::Task<std::vector<std::uint64_t>> read_sparse_matrix_shape(zarr::StorePtr store, std::string path);

// A run of a one-dimensional integer array, kept in the array's own element type.
class IntArray {
 public:
  using Storage = std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<std::uint32_t>,
                               std::vector<std::uint64_t>, std::vector<std::int8_t>, std::vector<std::int16_t>,
                               std::vector<std::int32_t>, std::vector<std::int64_t>>;

  IntArray() = default;
  template <class T>
  explicit IntArray(std::vector<T> values) : storage_(std::move(values)) {}

  std::size_t size() const;
  // Element `index` as an offset: past the end ends the call with the bounds message; a negative
  // element with "Sparse matrix offsets (indptr) must be non-negative".
  std::uint64_t offset_at(std::size_t index) const;
  const Storage& storage() const { return storage_; }

 private:
  Storage storage_;
};

// Elements [start, end) of the integer array at `path`. A data type that is not one of the eight
// integer types ends the call before any element is read.
async::Task<IntArray> read_int_array_range(zarr::StorePtr store, std::string path, std::uint64_t start,
                                           std::uint64_t end);

// ---- matrix columns ------------------------------------------------------------------------------

// Rows per row block, and entries per entry block, of the CSR scan: what bounds its memory.
inline constexpr std::uint64_t kCsrBlockSize = 4'718'592;

// One column of the matrix at `matrix_path` ("/X", "/layers/{}"), dense, CSR or CSC, one value per
// row as 32-bit floats.
async::Task<std::vector<float>> read_matrix_column_f32(zarr::StorePtr store, std::string matrix_path,
                                                       std::uint64_t column);

// A column of a dense "float32" or "float64" array (float64 rounded to the nearest float32).
async::Task<std::vector<float>> read_dense_column_f32(zarr::StorePtr store, std::string path, std::uint64_t column);

// A column of a "csr_matrix" group, in the element type of its "data" array. Rows are scanned
// `block_size` at a time, and their entries `block_size` at a time; "data" is read only for entry
// blocks that hold the column.
async::Task<NumericData> read_csr_column_numeric(zarr::StorePtr store, std::string path, std::uint64_t column,
                                                 std::uint64_t block_size = kCsrBlockSize);

// A column of a "csc_matrix" group, in the element type of its "data" array.
async::Task<NumericData> read_csc_column_numeric(zarr::StorePtr store, std::string path, std::uint64_t column);

// Positions within `indices` whose value is `column`, ascending; none when `column` cannot be
// written in the indices' type.
std::vector<std::size_t> find_column_entries(const IntArray& indices, std::uint64_t column);

// `rows` zeros with values[k] written at row indices[k] (for k below the shorter list); a later
// pair for the same row wins. A negative or too large row index ends the call.
template <class T>
std::vector<T> scatter_column(const IntArray& indices, const std::vector<T>& values, std::uint64_t rows);

}  // namespace vorla::adata_io
