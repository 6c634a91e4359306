// Extent and histogram of a float32 column on the GPU path and on the CPU path, each call timed as
// a layer would make it (upload, pipeline, dispatches, read-back; the device exists already).
//
//   vorla_reduce_bench <file of raw float32 values> <bins> [runs]
//
// One line per figure: the best of `runs` calls, in milliseconds, with the answer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/cache.hpp"
#include "core/compute/reduce.hpp"

using namespace vorla;
using namespace vorla::reduce;
using Clock = std::chrono::steady_clock;

namespace {

// Blocks the calling thread until the task ends on its own strand. The handler reaches `done` by
// reference, which holds because get() keeps this frame alive until a value or an exception is
// set; a task's exception is rethrown here.
template <class T>
T run(async::Task<T> task) {
  std::promise<T> done;
  asio::co_spawn(async::make_strand(), std::move(task), [&](std::exception_ptr e, T v) {
    if (e)
      done.set_exception(e);
    else
      done.set_value(std::move(v));
  });
  return done.get_future().get();
}

// Calls `f` `runs` times and returns the last run's answer, while `best_ms` gets the shortest
// time, which may belong to another run. The answer type must be default-constructible, and `runs`
// at least 1, or `best_ms` stays at its 1e300 start.
template <class F>
auto best_of(int runs, double& best_ms, F&& f) {
  best_ms = 1e300;
  decltype(f()) out{};
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    out = f();
    const std::chrono::duration<double, std::milli> took = Clock::now() - t0;
    best_ms = std::min(best_ms, took.count());
  }
  return out;
}

void print_extent(const char* what, double ms, int runs, MinMax m) {
  std::printf("%-18s %8.1f ms  (best of %d)  extent (%.9g, %.9g)\n", what, ms, runs, m.first,
              m.second);
}

void print_histogram(const char* what, double ms, int runs, const std::vector<std::uint32_t>& c) {
  // Summed in 64 bits because the 32-bit counts together can pass 2^32.
  std::uint64_t total = 0;
  for (auto n : c) total += n;
  // One bin serves as a sample to compare between the two paths; with 128 bins or fewer there is
  // no index 128 and 0 is printed.
  std::printf("%-18s %8.1f ms  (best of %d)  total %llu, bin 128 %u\n", what, ms, runs,
              static_cast<unsigned long long>(total), c.size() > 128 ? c[128] : 0u);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <raw float32 file> <bins> [runs]\n", argv[0]);
    return 2;
  }
  const auto bins = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so the position is the file size. The division below drops a
  // trailing partial value: 10 bytes give 2 floats.
  const auto bytes = static_cast<std::size_t>(in.tellg());
  std::vector<float> values(bytes / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
  const NumericData column(std::move(values));

  const auto t0 = Clock::now();
  std::optional<GpuContext> gpu = run(get_or_init_gpu_context());
  const double context_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!gpu) {
    std::fprintf(stderr, "no GPU adapter\n");
    return 1;
  }
  std::printf("GPU context        %8.1f ms  (once, %s)\n", context_ms, gpu->adapter.name.c_str());

  double ms = 0;
  // Only the last argument differs between the paired calls: the context's address for the GPU
  // figure, nullptr for the CPU one.
  const FgBgExtent gpu_extent =
      best_of(runs, ms, [&] { return run(reduce_extent(column, {}, {}, &*gpu)); });
  print_extent("GPU extent", ms, runs, gpu_extent.background);
  const FgBgExtent cpu_extent =
      best_of(runs, ms, [&] { return run(reduce_extent(column, {}, {}, nullptr)); });
  print_extent("CPU extent", ms, runs, cpu_extent.background);

  // Both histograms take the CPU extent, so their bin edges are identical and the counts stay
  // comparable even if the GPU extent differs in a last digit.
  const auto [lo, hi] = cpu_extent.background;
  const FgBgHistogram gpu_hist = best_of(runs, ms, [&] {
    return run(reduce_histogram_with_known_extent(column, bins, lo, hi, {}, {}, &*gpu));
  });
  print_histogram("GPU histogram", ms, runs, gpu_hist.background);
  const FgBgHistogram cpu_hist = best_of(runs, ms, [&] {
    return run(reduce_histogram_with_known_extent(column, bins, lo, hi, {}, {}, nullptr));
  });
  print_histogram("CPU histogram", ms, runs, cpu_hist.background);
  return 0;
}
