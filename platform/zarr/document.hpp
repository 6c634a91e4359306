#pragma once
// A metadata document's bytes as JSON. The document comes from a store, which may be remote:
// nesting is refused beyond `bounds::kMaxNesting` levels while parsing, so that no copy or walk of
// the parsed value (each recursive) can exhaust a worker thread's stack.
#include "platform/zarr/data_type.hpp"
#include "platform/zarr/storage.hpp"

namespace vorla::zarr {

// The document at `key`; ends with an open error naming the key when it is not JSON or nests
// too deeply.
Json parse_document(const Bytes& bytes, const StoreKey& key);

}  // namespace vorla::zarr
