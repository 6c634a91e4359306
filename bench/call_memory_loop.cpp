// Memory over many calls, without Python: the same kind of call again and again on the real
// device, with the process's figures printed every few calls. Run it under a heap profiler to
// tell what stays allocated from what the allocator keeps:
//
//   vorla_call_memory_loop KIND [calls] [every]
//   heaptrack build/dev/vorla_call_memory_loop raster 120
//   MALLOC_ARENA_MAX=1 build/dev/vorla_call_memory_loop raster 300 50
//
// KIND: raster (one 64x64 point layer), mutated (other data every call), vector, pick, failing
// (a column too short before the device is made, a canvas too wide after it, in turn).
// Each line: call index, resident size, its anonymous and file-backed parts, and the heap in use
// (bytes the allocator has handed out and not got back), in MB.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <string>

#include "core/picking.hpp"
#include "core/render.hpp"
#include "platform/failure.hpp"

using namespace vorla;
using Json = nlohmann::ordered_json;

namespace {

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

double status_mb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(f, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::atof(line.c_str() + n + 1) / 1024.0;
  }
  return 0;
}

RenderParams request(int seed, std::size_t y_values) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::uniform_real_distribution<float> u(0, 1);
  Json xs = Json::array(), ys = Json::array();
  for (int i = 0; i < 50; ++i) xs.push_back(u(rng));
  for (std::size_t i = 0; i < y_values; ++i) ys.push_back(u(rng));
  Json layer = {{"layer_id", "p"},
                {"position_x", {{"dtype", "Float32"}, {"values", xs}}},
                {"position_y", {{"dtype", "Float32"}, {"values", ys}}},
                {"point_radius", {{"size_mode", "UniformSize"}, {"size_params", 3.0}}},
                {"fill_color", {{"color_mode", "UniformRgb"}, {"color_params", {200, 10, 10}}}}};
  RenderParams r;
  LayeredPlotRenderParams plot;
  plot.layers.push_back(LayerParams{"PointLayer", layer});
  r.plot.kind = plot;
  r.width = 64;
  r.height = 64;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "raster";
  const int calls = argc > 2 ? std::atoi(argv[2]) : 300;
  const int every = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
  for (int i = 0; i < calls; ++i) {
    const bool failing = kind == "failing";
    RenderParams params = request(kind == "mutated" ? i : 0, failing && i % 2 == 0 ? 1 : 50);
    if (failing && i % 2 == 1) params.width = 9000;
    if (kind == "vector") params.format = GraphicsFormat::Vector;
    try {
      if (kind == "pick") {
        run(pick(params, std::nullopt, 32, 32));
      } else {
        run(render(params, std::nullopt));
      }
      if (failing) {
        std::fprintf(stderr, "call %d did not fail\n", i);
        return 1;
      }
    } catch (const Failure&) {
      if (!failing) throw;
    }
    if (i % every == 0 || i == calls - 1) {
      const struct mallinfo2 heap = mallinfo2();
      std::printf("%d rss=%.1f anon=%.1f file=%.1f heap_in_use=%.2f\n", i, status_mb("VmRSS"),
                  status_mb("RssAnon"), status_mb("RssFile"),
                  static_cast<double>(heap.uordblks + heap.hblkhd) / (1 << 20));
      std::fflush(stdout);
    }
  }
}
