/*
 * Runs a Python script once per test program and hands its output to tests as a directory, or as a
 * store held in memory. The script puts the arrays below "store" and leaves the expected values
 * and a manifest beside that directory, so a tree loaded from "store" holds no expected values. A
 * test first asks for the directory, then loads the part it wants and compares what the reader
 * returns with the matching expected file. The directory is shared and should be treated as
 * read-only, while each load gives a separate store that a test may change.
 */
#pragma once
// Fixtures written by the real zarr package (zarr-python 3 with numcodecs, from the virtual
// environment): arrays of both formats with every codec and data type the reader supports, plus the
// expected values as numpy computed them (raw little-endian bytes, or a JSON list of texts).
#include <gtest/gtest.h>

#include <memory>

#include "platform/zarr/memory_store.hpp"
#include "tests/cpp/zarr_test_support.hpp"

namespace vorla::zarr::test {

// Each case is seeded with its position in the manifest, so its values repeat from run to run but
// change when a case is inserted before it. With regions, only those parts are written and the
// rest of the expected array keeps the fill value. In "v3/i16_sharded_end" the region of rows 4 to
// 5 and columns 6 to 8 fills one inner chunk of its shard and leaves the other three absent.
// Slashes in a name become underscores, so "v2/i8_raw" has its values in "v2_i8_raw.bin", while
// texts go to a .json file.
inline const char* kWriterScript = R"PY(
import json, numpy as np, zarr, numcodecs
from zarr.codecs import (BloscCodec, BytesCodec, Crc32cCodec, GzipCodec, ShardingCodec,
                         TransposeCodec, ZstdCodec)
import warnings
warnings.filterwarnings("ignore")

root = zarr.storage.LocalStore("store")
manifest = []

def values(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    n = int(np.prod(shape))
    dt = np.dtype(dtype)
    if dt.kind == "f":
        v = rng.standard_normal(n) * 1000
    elif dt.kind == "c":
        v = rng.standard_normal(n) + 1j * rng.standard_normal(n)
    elif dt.kind == "b":
        v = rng.integers(0, 2, n).astype(bool)
    elif dt.kind in "iu":
        info = np.iinfo(dt)
        v = rng.integers(info.min, info.max, n, dtype=dt.newbyteorder("="), endpoint=True)
    elif dt.kind == "O" or dt.kind == "U" or dt.kind == "T":
        v = np.array(["t%d%s" % (i, "é" * (i % 3)) for i in rng.integers(0, 10**6, n)], dtype=object)
    return np.asarray(v).astype(dt if dt.kind not in "OUT" else object).reshape(shape)

def case(name, shape, dtype, *, fill, regions=None, **kw):
    a = zarr.create_array(root, name=name, shape=shape, dtype=dtype, fill_value=fill, **kw)
    full = values(shape, dtype, len(manifest))
    if regions is None:
        a[...] = full
        expected = full
    else:
        expected = np.full(shape, fill, dtype=full.dtype) if full.dtype.kind != "O" else np.full(shape, fill, dtype=object)
        for r in regions:
            a[r] = full[r]
            expected[r] = full[r]
    back = a[...]
    if expected.dtype.kind == "O":
        assert list(back.ravel()) == list(expected.ravel()), name
        with open(name.replace("/", "_") + ".json", "w") as f:
            json.dump([str(x) for x in expected.ravel()], f)
    else:
        assert np.array_equal(back, expected, equal_nan=True), name
        native = expected.astype(expected.dtype.newbyteorder("<"))
        native.tofile(name.replace("/", "_") + ".bin")
    manifest.append({"name": name, "shape": list(shape)})

S = slice
# version 2
case("v2/u8_blosc_lz4", (5, 7), "|u1", fill=0, chunks=(2, 3), zarr_format=2,
     compressors=numcodecs.Blosc(cname="lz4", clevel=5, shuffle=numcodecs.Blosc.SHUFFLE))
case("v2/i16_big_zstd_slash", (9, 4), ">i2", fill=0, chunks=(4, 3), zarr_format=2,
     compressors=numcodecs.Zstd(level=1), chunk_key_encoding={"name": "v2", "separator": "/"})
case("v2/f32_zlib_nan_missing", (10, 10), "<f4", fill=float("nan"), chunks=(3, 4), zarr_format=2,
     compressors=numcodecs.Zlib(level=1), regions=[(S(0, 3), S(0, 4)), (S(7, 10), S(5, 10))])
case("v2/f64_big_gzip", (6, 5), ">f8", fill=-1.5, chunks=(4, 4), zarr_format=2, compressors=numcodecs.GZip(level=1),
     regions=[(S(0, 4), S(0, 4))])
case("v2/u16_lz4", (33,), "<u2", fill=7, chunks=(8,), zarr_format=2, compressors=numcodecs.LZ4())
case("v2/i64_blosc_zstd_bitshuffle", (4, 6), "<i8", fill=0, chunks=(3, 5), zarr_format=2,
     compressors=numcodecs.Blosc(cname="zstd", clevel=3, shuffle=numcodecs.Blosc.BITSHUFFLE))
case("v2/u32_blosc_zlib_noshuffle", (7, 3), "<u4", fill=0, chunks=(2, 2), zarr_format=2,
     compressors=numcodecs.Blosc(cname="zlib", clevel=3, shuffle=numcodecs.Blosc.NOSHUFFLE))
case("v2/f32_blosc_lz4hc", (7, 3), "<f4", fill=0, chunks=(2, 2), zarr_format=2,
     compressors=numcodecs.Blosc(cname="lz4hc", clevel=3, shuffle=numcodecs.Blosc.SHUFFLE))
case("v2/u64_blosclz", (7, 3), "<u8", fill=0, chunks=(2, 2), zarr_format=2,
     compressors=numcodecs.Blosc(cname="blosclz", clevel=3, shuffle=numcodecs.Blosc.SHUFFLE))
case("v2/i8_raw", (5, 5), "|i1", fill=-3, chunks=(2, 2), zarr_format=2, compressors=None,
     regions=[(S(2, 5), S(0, 2))])
case("v2/u16_forder", (5, 7, 3), "<u2", fill=0, chunks=(2, 3, 2), zarr_format=2, order="F",
     compressors=numcodecs.Zstd(level=1))
case("v2/u16_large_chunks", (300, 200), "<u2", fill=3, chunks=(128, 128), zarr_format=2,
     compressors=numcodecs.Blosc(cname="lz4", clevel=5, shuffle=numcodecs.Blosc.SHUFFLE), regions=[(S(0, 250), S(0, 200))])
case("v2/c128_big_zlib", (3, 5), ">c16", fill=0, chunks=(2, 2), zarr_format=2, compressors=numcodecs.Zlib(level=1),
     regions=[(S(0, 2), S(0, 5))])
case("v2/str", (11,), str, fill="", chunks=(4,), zarr_format=2, regions=[S(0, 8)])
# version 3
case("v3/u8_default", (5, 7), "uint8", fill=0, chunks=(2, 3))
case("v3/i32_dot", (6, 5), "int32", fill=-1, chunks=(4, 2), chunk_key_encoding={"name": "default", "separator": "."},
     regions=[(S(0, 4), S(0, 4))])
case("v3/u16_v2_keys", (6, 5), "uint16", fill=0, chunks=(4, 2), chunk_key_encoding={"name": "v2", "separator": "."})
case("v3/f32_gzip_nan_missing", (10, 10), "float32", fill=float("nan"), chunks=(3, 4), compressors=GzipCodec(level=1),
     regions=[(S(0, 3), S(0, 4)), (S(7, 10), S(5, 10))])
case("v3/f64_neg_inf", (5, 5), "float64", fill=float("-inf"), chunks=(2, 2), regions=[(S(0, 2), S(0, 2))])
case("v3/i64_transpose_big_crc", (5, 6, 4), "int64", fill=0, chunks=(2, 4, 3), filters=[TransposeCodec(order=(2, 0, 1))],
     serializer=BytesCodec(endian="big"), compressors=[ZstdCodec(level=1), Crc32cCodec()])
case("v3/u32_blosc", (9, 9), "uint32", fill=0, chunks=(4, 4),
     compressors=BloscCodec(cname="lz4", clevel=5, shuffle="bitshuffle"))
case("v3/i16_sharded_end", (10, 12), "int16", fill=5, chunks=(2, 3), shards=(4, 6),
     regions=[(S(0, 4), S(0, 6)), (S(4, 6), S(6, 9)), (S(9, 10), S(0, 12))])
case("v3/f32_sharded_start", (10, 12), "float32", fill=0, chunks=(10, 12),
     serializer=ShardingCodec(chunk_shape=(2, 3), codecs=[BytesCodec(), ZstdCodec(level=1)], index_location="start"),
     compressors=None, regions=[(S(0, 8), S(0, 7))])
case("v3/str", (3, 4), str, fill="", chunks=(2, 3), regions=[(S(0, 2), S(0, 4)), (S(2, 3), S(0, 1))])
case("v3/bool", (4, 5), "bool", fill=False, chunks=(3, 3))
case("v3/f16", (4, 5), "float16", fill=0, chunks=(3, 3))
case("v3/c64", (4, 5), "complex64", fill=0, chunks=(3, 3))
case("v3/i8_scalar", (), "int8", fill=0, chunks=())
json.dump(manifest, open("manifest.json", "w"))
)PY";

// Writes the fixtures once per test program; answers the directory that holds them.
inline const std::filesystem::path& fixture_dir() {
  // Declared before the flag below, because the writer needs the directory to exist. Being static,
  // it lasts until the program ends, so the returned reference stays valid for every test.
  static TempDir dir;
  // A static initialiser runs once even when several threads arrive together, and it is not run
  // again after a failed status. Later callers then get the same directory with whatever the
  // writer left in it.
  static const bool written = [] {
    // The script asserts that the package reads its own arrays back with the expected values, so a
    // mismatch there ends Python with a non-zero status before any reader test can be misled. The
    // manifest is written last and is therefore present only after every case has passed.
    const int rc = run_python(kWriterScript, dir.path());
    if (rc != 0) ADD_FAILURE() << "the fixture writer failed with status " << rc;
    return rc == 0;
  }();
  (void)written;
  // This is the parent of "store". A test that loads it whole would get keys starting with
  // "store/" and the expected files as keys too.
  return dir.path();
}

// Every file below `root` as a value of a memory store, keyed by its relative path.
inline std::shared_ptr<MemoryStore> load_into_memory(const std::filesystem::path& root) {
  // Each call makes a new store and copies every file into it, so requests and changes in one test
  // are not seen by another.
  auto store = std::make_shared<MemoryStore>();
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Directories are visited as well, but a store has no value for them; they exist only as
    // prefixes of keys.
    if (!e.is_regular_file()) continue;
    const std::string text = read_text(e.path());
    // Keys are relative to the root, so the root passed in decides what an array is called: from
    // "store", the first version 2 array has its metadata at "v2/u8_blosc_lz4/.zarray". The
    // generic form keeps forward slashes on every platform. The text is only a carrier for raw
    // bytes and may contain zeros, so it is copied by its length.
    store->set(std::filesystem::relative(e.path(), root).generic_string(),
               std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  return store;
}

}  // namespace vorla::zarr::test
