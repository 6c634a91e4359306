/*
 * Runs an embedded Python program once to write Zarr stores and expected values to a temporary
 * directory, then serves both to C++ tests. The script passes through shared_fixture_dir, which
 * leaves a .written marker on success; Fixtures turns that marker into a flag and loads the JSON
 * summary. One Fixtures object per process backs meta(), store() and expected_column(), so the
 * first of them to be called may trigger the Python run. Each store() call builds a fresh
 * in-memory copy with its own request log, and chunk_requests() and requests_under() filter that
 * log. A failed script shows up as a test failure in meta() and store().
 */
#pragma once
// AnnData stores written by the pinned anndata package (its default format, and Zarr version 3),
// odd elements written with zarr and hand-set attributes, and what numpy, scipy and pandas say
// they hold: every matrix as float32 rows ("{name}.f32"), and names, categories, codes, cells per
// category and per-category summaries in "meta.json".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/zarr/memory_store.hpp"
#include "tests/cpp/zarr_test_support.hpp"

namespace vorla::adata_test {

// Output paths are relative and the C++ side looks the same names up under the fixture directory,
// so rename both together. The fixed seed keeps the values repeatable. Zero rows 10 to 19 fill
// chunk rows 2 and 3 exactly, because chunks are 5 rows high; the asserts depend on that. In
// csr_mixed, row 2 owns entries 2 to 4 with columns 1, 4, 1 and values 13, 14, 15, so its column 1
// holds 15. A summary key joins path, threshold, gene and category, as in "/X|0.5|3|NK", and maps
// to sum, cell count and cells above the threshold.
inline const char* kAnnDataWriter = R"PY(
import json, os, warnings
import numpy as np, pandas as pd, scipy.sparse as sp, zarr, anndata as ad
warnings.filterwarnings("ignore")

rng = np.random.default_rng(7)
n_obs, n_var = 23, 7

# X: float32 with zeros, and whole zero rows whose chunks are never written.
X = rng.standard_normal((n_obs, n_var)).astype("float32")
X[X < 0.3] = 0
X[10:20] = 0
M = rng.standard_normal((n_obs, n_var)) * 10
M[np.abs(M) < 8] = 0
M[:, 3] = 0  # a column no row holds
M[5] = 0     # an empty row
dense64 = rng.standard_normal((n_obs, n_var)) * 1e3 + 1e-9

cats = pd.Categorical(rng.choice(["B cell", "T cell", "NK", None], n_obs),
                      categories=["B cell", "NK", "T cell", "unused"])
obs = pd.DataFrame({"cell_type": cats}, index=[f"cell_{i}" for i in range(n_obs)])
var = pd.DataFrame({"symbol": pd.array([f"SYM{i}" if i % 3 else None for i in range(n_var)], dtype="string"),
                    "family": pd.Categorical(["a", "b", "a", "b", "a", "b", "a"])},
                   index=[f"gene_{i}" for i in range(n_var)])
a = ad.AnnData(X=X, obs=obs, var=var)
a.layers["csr"] = sp.csr_matrix(M)
a.layers["csc"] = sp.csc_matrix(M * -2.5)
a.layers["dense"] = dense64
ad.settings.allow_write_nullable_strings = True
a.write_zarr("v2.zarr", chunks=(5, 3), convert_strings_to_categoricals=False)
ad.settings.zarr_write_format = 3
a.write_zarr("v3.zarr", chunks=(5, 3), convert_strings_to_categoricals=False)
assert not os.path.exists("v2.zarr/X/2.0") and not os.path.exists("v3.zarr/X/c/2/0"), "zero chunks were written"
for root in ("v2.zarr", "v3.zarr"):
    assert dict(zarr.open_group(root + "/var/symbol").attrs)["encoding-type"] == "nullable-string-array"

def save(name, matrix):
    rows = matrix.toarray() if sp.issparse(matrix) else np.asarray(matrix)
    np.asarray(rows, dtype=np.float32).tofile(name + ".f32")

matrices = {"/X": X, "/layers/csr": a.layers["csr"], "/layers/csc": a.layers["csc"], "/layers/dense": dense64}
for path, m in matrices.items():
    save(path.split("/")[-1], m)

# Summaries: 64-bit sums of the 32-bit values in cell order, strict comparison with the threshold.
codes = np.asarray(cats.codes)
cells = {c: [int(i) for i in np.flatnonzero(codes == k)] for k, c in enumerate(cats.categories)}
summaries = {}
for path, m in matrices.items():
    rows = np.asarray(m.toarray() if sp.issparse(m) else m, dtype=np.float32)
    for t in (0.0, 0.5):
        for g in range(n_var):
            for c, members in cells.items():
                s = 0.0
                for i in members:
                    s += float(rows[i, g])
                n_expr = int(np.sum(rows[members, g] > np.float32(t)))
                summaries["%s|%g|%d|%s" % (path, t, g, c)] = [float(s), len(members), n_expr]

# Odd elements, written with zarr and hand-set attributes.
odd = zarr.open_group("odd.zarr", mode="w", zarr_format=3)

def arr(group, name, values, dtype, chunk=2, attrs=None):
    v = np.asarray(values, dtype=dtype)
    z = group.create_array(name, shape=v.shape, dtype=v.dtype, chunks=(chunk,) * v.ndim if v.ndim else (),
                           fill_value=0)
    if v.size:
        z[...] = v
    if attrs:
        z.attrs.update(attrs)
    return z

def sparse(name, kind, shape, indptr, indices, data, dtypes, chunk=2):
    g = odd.create_group(name)
    g.attrs.update({"encoding-type": kind + "_matrix", "encoding-version": "0.1.0", "shape": list(shape)})
    arr(g, "indptr", indptr, dtypes[0], chunk)
    arr(g, "indices", indices, dtypes[1], chunk)
    arr(g, "data", data, dtypes[2], chunk)

def csr_rows(shape, indptr, indices, data):
    # A row that names a column twice keeps its later entry; negative columns name nothing.
    out = np.zeros(shape, dtype=np.float64)
    for r in range(shape[0]):
        for e in range(indptr[r], indptr[r + 1]):
            if indices[e] >= 0:
                out[r, indices[e]] = data[e]
    return out

# Empty rows (0 and 3), column 1 twice in row 2, a negative column in row 4, column 4 in most rows.
mixed = dict(shape=(6, 5), indptr=[0, 0, 2, 5, 5, 8, 10], indices=[4, 0, 1, 4, 1, -1, 4, 2, 4, 3],
             data=[11, 12, 13, 14, 15, 16, 17, 18, 19, 20])
sparse("csr_mixed", "csr", mixed["shape"], mixed["indptr"], mixed["indices"], mixed["data"],
       ("uint16", "int8", "int32"))
save("csr_mixed", csr_rows(**mixed))
wide = dict(shape=(4, 400), indptr=[0, 1, 3, 3, 4], indices=[255, 0, 255, 7], data=[1.5, 2.5, 3.5, 4.5])
sparse("csr_u8", "csr", wide["shape"], wide["indptr"], wide["indices"], wide["data"], ("int64", "uint8", "float32"))
save("csr_u8", csr_rows(**wide))
uint = sp.csc_matrix(np.array([[0, 7, 0, 0], [3, 0, 0, 9], [0, 0, 0, 0], [0, 8, 0, 65535], [1, 0, 0, 2]],
                              dtype=np.uint16))
sparse("csc_uint", "csc", uint.shape, uint.indptr, uint.indices, uint.data, ("uint64", "uint32", "uint16"))
save("csc_uint", uint)

sparse("csr_float_indptr", "csr", (2, 2), [0, 1, 2], [0, 1], [1, 2], ("float64", "int32", "float32"))
sparse("csr_bool", "csr", (2, 2), [0, 1, 2], [0, 1], [True, False], ("int32", "int32", "bool"))
sparse("csr_neg_indptr", "csr", (2, 2), [-1, 0, 2], [0, 1], [1, 2], ("int32", "int32", "float32"))
sparse("csr_shape_mismatch", "csr", (5, 3), [0, 1, 2, 3], [0, 1, 2], [1, 2, 3], ("int32", "int32", "float32"))
sparse("csc_shape_mismatch", "csc", (3, 5), [0, 1, 2, 3], [0, 1, 2], [1, 2, 3], ("int32", "int32", "float32"))
sparse("csr_empty_shape", "csr", (), [0, 1], [0], [1], ("int32", "int32", "float32"))
sparse("csr_zero_rows", "csr", (0, 3), [0], [], [], ("int32", "int32", "float32"))
sparse("csr_short_data", "csr", (2, 3), [0, 2, 3], [0, 1, 2], [1, 2], ("int32", "int32", "float32"))
sparse("csc_neg", "csc", (4, 3), [0, 2, 3, 3], [1, -1, 2], [1, 2, 3], ("int64", "int16", "float64"))
sparse("csc_decreasing", "csc", (4, 3), [0, 3, 1, 4], [0, 1, 2, 3], [1, 2, 3, 4], ("int32", "int32", "float32"))
sparse("csr_decreasing", "csr", (4, 2), [0, 1, 3, 2, 3], [0, 1, 0], [1, 2, 3], ("int32", "int32", "float32"))
sparse("csc_bool", "csc", (2, 2), [0, 1, 2], [0, 1], [True, False], ("int32", "int32", "bool"))
sparse("csc_row_past_end", "csc", (2, 1), [0, 1], [5], [1], ("int32", "int32", "float32"))
arr(odd, "dense_i32", np.arange(6).reshape(3, 2), "int32", attrs={"encoding-type": "array", "encoding-version": "0.2.0"})
arr(odd, "plain", [1, 2, 3], "int32")
odd.create_group("sparse_tag").attrs.update({"encoding-type": "sparse", "encoding-version": "0.1.0"})
arr(odd, "u64", [0, 2**64 - 1, 5], "uint64")
arr(odd, "i8_neg", [3, -1], "int8")
arr(odd, "f32", [1.0, 2.0], "float32")
ad.settings.zarr_write_format = 3
ad.io.write_elem(odd, "nullable_names", pd.array(["n0", None, "n2"], dtype="string"))
odd.create_group("df_nullable_index").attrs.update(
    {"encoding-type": "dataframe", "encoding-version": "0.2.0", "_index": "names", "column-order": []})
ad.io.write_elem(odd["df_nullable_index"], "names", pd.array(["r0", None, "r2"], dtype="string"))
odd.create_group("df_cat_index").attrs.update(
    {"encoding-type": "dataframe", "encoding-version": "0.2.0", "_index": "names", "column-order": []})
ad.io.write_elem(odd["df_cat_index"], "names", pd.Categorical(["x", "y"]))
# A variable column called "index", beside the dataframe index.
odd.create_group("var").attrs.update(
    {"encoding-type": "dataframe", "encoding-version": "0.2.0", "_index": "_index", "column-order": ["index"]})
ad.io.write_elem(odd["var"], "_index", np.array(["v0", "v1"], dtype=object))
ad.io.write_elem(odd["var"], "index", np.array(["column0", "column1"], dtype=object))

meta = {
    "obs_names": list(obs.index), "var_names": list(var.index),
    "symbol_values": [str(v) for v in zarr.open_array("v3.zarr/var/symbol/values")[...]],
    "nullable_index": [str(v) for v in zarr.open_array("odd.zarr/df_nullable_index/names/values")[...]],
    "categories": list(cats.categories), "codes": [int(c) for c in codes],
    "cells": cells, "summaries": summaries, "shape": [n_obs, n_var],
}
json.dump(meta, open("meta.json", "w"))
)PY";

// The directory that `script` wrote its fixtures into. Every test case runs in a process of its own,
// so the first one writes them (under a lock) and the others reuse them; the directory is named
// after the script, so a changed script writes afresh.
inline std::filesystem::path shared_fixture_dir(const std::string& script, const std::string& name) {
  // Only the script text feeds the hash: a new version of a Python package does not change the
  // name, and the existing directory is reused until someone deletes it. The name part keeps the
  // directories of different scripts apart.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vorla_" + name + "_" + std::to_string(std::hash<std::string>{}(script)));
  // Must come before the open below, since the lock file lives inside this directory. A directory
  // that already exists is not an error, so several processes may get here together.
  std::filesystem::create_directories(dir);
  // Opened without truncating or demanding a new file, so every process locks the same file
  // whoever created it.
  const int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
  // Blocks until the process that holds the lock closes its descriptor, which covers the whole
  // Python run.
  if (lock >= 0) ::flock(lock, LOCK_EX);
  // Checked only after the lock is taken: a process that waited here then finds the marker of the
  // one before it and skips the script.
  if (!std::filesystem::exists(dir / ".written")) {
    const int rc = zarr::test::run_python(script, dir);
    // The marker comes last and only after exit code 0, so a half-written directory is not
    // mistaken for a finished one, and after a failure the next process tries again. The temporary
    // stream closes at the end of this statement, before the lock is released.
    if (rc == 0) std::ofstream(dir / ".written") << "ok";
  }
  if (lock >= 0) ::close(lock);  // releases the lock
  // Returned after a failed script too; callers must look for .written themselves.
  return dir;
}

// Result of the main writer script as seen by this process. When ok is false, meta stays a null
// JSON value and dir may hold partial output.
struct Fixtures {
  std::filesystem::path dir;
  bool ok = false;
  nlohmann::json meta;
  Fixtures() {
    dir = shared_fixture_dir(kAnnDataWriter, "adata_fixtures");
    ok = std::filesystem::exists(dir / ".written");
    // The script dumps meta.json as its last step, so it is parsed only when the marker proves
    // that the script reached its end.
    if (ok) meta = nlohmann::json::parse(zarr::test::read_text(dir / "meta.json"));
  }
};

// Written once.
inline const Fixtures& fixtures() {
  // Built on the first call, so a process that needs no fixtures never starts Python.
  // Initialisation of a local static is thread-safe, and later calls return the same object.
  static const Fixtures f;
  return f;
}

inline const nlohmann::json& meta() {
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The test
  // therefore carries on after a failure with a null JSON value, and looking up a key in it
  // throws.
  EXPECT_TRUE(fixtures().ok) << "the AnnData fixture writer failed";
  return fixtures().meta;
}

// One of the stores ("v2.zarr", "v3.zarr", "odd.zarr") in memory, with its request log.
inline std::shared_ptr<zarr::MemoryStore> store(const std::string& name) {
  EXPECT_TRUE(fixtures().ok) << "the AnnData fixture writer failed";
  // A new store for each call, so requests logged by one reader do not appear in the log of
  // another.
  auto s = std::make_shared<zarr::MemoryStore>();
  const auto root = fixtures().dir / name;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Only files become keys. A chunk that was never written has no file and so no key, which is
    // how the tests meet missing chunks.
    if (!e.is_regular_file()) continue;
    const std::string text = zarr::test::read_text(e.path());
    // Keys are relative to the store root, with forward slashes and no leading one: the first
    // indptr chunk of the v3 CSR layer becomes "layers/csr/indptr/c/0". Prefixes given to the
    // request filters must be written the same way.
    s->set(std::filesystem::relative(e.path(), root).generic_string(),
           std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  return s;
}

// The float32 rows numpy or scipy wrote for a matrix, and one column of them.
inline std::vector<float> expected_column(const std::string& name, std::size_t column, std::size_t columns) {
  // The name is the last part of the matrix path, so "/layers/csr" is found as "csr.f32".
  const std::string raw = zarr::test::read_text(fixtures().dir / (name + ".f32"));
  std::vector<float> all(raw.size() / sizeof(float));
  // Copied rather than cast, because the string's bytes need not be aligned for float. Both sides
  // use the machine's native byte order.
  std::memcpy(all.data(), raw.data(), all.size() * sizeof(float));
  std::vector<float> out;
  // Values lie row after row, so one column is every columns-th value: column 2 of 7 takes
  // positions 2, 9, 16 and so on, giving 23 values for the 23 rows. The width must be the matrix's
  // real one and not zero, or the loop would not advance.
  for (std::size_t i = column; i < all.size(); i += columns) out.push_back(all[i]);
  return out;
}

// Keys the store was asked for whose text begins with `prefix`, metadata documents left out.
inline std::vector<std::string> chunk_requests(const zarr::MemoryStore& s, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& r : s.requests()) {
    // Searching backwards from position 0 can match only at the start of the key, which makes this
    // a prefix test. An empty prefix matches every key.
    if (r.key.rfind(prefix, 0) != 0) continue;
    // For a key without a slash the search gives npos, and adding 1 wraps to 0, so the whole key
    // is the leaf; a root "zarr.json" is recognised this way.
    const std::string leaf = r.key.substr(r.key.find_last_of('/') + 1);
    if (leaf == "zarr.json" || leaf == ".zarray" || leaf == ".zattrs" || leaf == ".zgroup") continue;
    // Order and repeats are kept, so a test can check the sequence of reads and count a chunk that
    // was fetched twice.
    out.push_back(r.key);
  }
  return out;
}

// Every key the store was asked for that begins with `prefix`.
inline std::vector<std::string> requests_under(const zarr::MemoryStore& s, const std::string& prefix) {
  std::vector<std::string> out;
  // Plain text comparison, not path-aware: "layers/cs" would match both the csr and csc layers.
  // End the prefix with a slash to stay inside one element.
  for (const auto& r : s.requests())
    if (r.key.rfind(prefix, 0) == 0) out.push_back(r.key);
  return out;
}

}  // namespace vorla::adata_test
