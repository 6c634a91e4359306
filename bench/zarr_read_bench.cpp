// Reads a whole uint16 Zarr array from a local directory with vorla's reader and prints the best
// of a few runs: `vorla_zarr_read_bench <store directory> <array path> [runs]`.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "platform/zarr/array.hpp"
#include "platform/zarr/filesystem_store.hpp"

int main(int argc, char** argv) {
  using namespace vorla;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <store directory> <array path> [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  auto store = std::make_shared<zarr::FilesystemStore>(argv[1]);
  // Opens the array anew in each run, so the timing covers open as well as retrieval. The
  // coroutine uses the lambda's captures after suspending, so `read` must outlive it; the blocking
  // get() below ensures that.
  auto read = [&]() -> async::Task<std::vector<std::uint16_t>> {
    const zarr::Array a = co_await zarr::Array::open(store, argv[2]);
    co_return co_await a.retrieve_all<std::uint16_t>();
  };
  double best = 1e300;
  std::uint64_t sum = 0;
  try {
    for (int i = 0; i < runs; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      // get() rethrows a failed read here, and the catch below then ends the program without a
      // figure.
      const auto values = asio::co_spawn(async::make_strand(), read(), asio::use_future).get();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      best = std::min(best, ms);
      // Outside the timed span. The 64-bit start value sets the type of the sum: an int would
      // overflow after 32,769 values of 65,535.
      sum = std::accumulate(values.begin(), values.end(), std::uint64_t{0});
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read failed: %s\n", e.what());
    return 1;
  }
  std::printf("vorla        %8.1f ms  (best of %d, sum %llu)\n", best, runs, static_cast<unsigned long long>(sum));
  return 0;
}
