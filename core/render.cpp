/*
 * Turns a request into result bytes in two stages. The preamble builds the view and layers,
 * applies the backend rule and awaits the prepares; then a raster or a vector path draws the same
 * layers in list order. The preamble's result owns the layers and the GPU context, which the
 * drawing stage only borrows, so it has to stay alive until drawing ends. The prepare results
 * shrink to one time-out byte that travels beside the drawing and is written last.
 */
#include "core/render.hpp"

#include <new>
#include <string>

#include "core/gpu/limits.hpp"
#include "core/registry.hpp"
#include "core/render_raster.hpp"
#include "core/shading_text.hpp"
#include "core/work_bounds.hpp"
#include "platform/codec/lzstring.hpp"
#include "platform/failure.hpp"

namespace vorla {

std::optional<StoreObjects> stores_from_params(const RenderParams& request) {
  // Present but empty `stores` still gives an engaged, empty map, which differs from the absent
  // case here.
  if (!request.stores) return std::nullopt;
  StoreObjects out;
  for (const auto& [name, info] : *request.stores) {
    out.emplace(name, std::make_shared<AsyncQuarvelStore>(name, request.wait_for_store_gets));
  }
  return out;
}

namespace {

// Required ends the call when there is no context, Skipped does not ask for one, and Optional asks
// but goes on without.
enum class GpuRule { Required, Skipped, Optional };

GpuRule gpu_rule(const RenderParams& request) {
  // One Gpu setting outweighs a Cpu setting on the other side: render Cpu with compute Gpu is
  // Required. Skipping needs Cpu on both, so Cpu beside an unset backend is Optional.
  if (request.render_backend == RenderBackend::Gpu || request.compute_backend == RenderBackend::Gpu)
    return GpuRule::Required;
  if (request.render_backend == RenderBackend::Cpu && request.compute_backend == RenderBackend::Cpu)
    return GpuRule::Skipped;
  return GpuRule::Optional;
}

void check_required_gpu(GpuRule rule, const std::optional<GpuContext>& gpu) {
  if (rule == GpuRule::Required && !gpu) throw Failure("No suitable GPU adapters found on the system!");
}

std::uint8_t any_timed_out(const std::vector<PrepareResult>& results) {
  // Only the value 1 counts as a time-out, and an empty list gives 0.
  for (auto r : results) {
    if (r == 1) return 1;
  }
  return 0;
}

// A layer's prepare, with a failed allocation ending the call as a message naming the layer.
async::Task<PrepareResult> prepare_layer(PreparedAndDraw& layer, const GpuContext* gpu,
                                         std::size_t index, std::string type) {
  // The index and type are held by value in the coroutine frame, so the message can still be built
  // after any suspension. The layer is a reference and must outlive the task. Exceptions other
  // than bad_alloc pass through unchanged.
  try {
    co_return co_await layer.prepare(gpu);
  } catch (const std::bad_alloc&) {
  }
  fail_out_of_memory(shading_text::cat("preparing layer ", index, " (", type, ")"));
}

}  // namespace

async::Task<Preamble> run_preamble(RenderParams& request,
                                   std::optional<StoreObjects> store_objects, bool writes_svg) {
  Preamble p;
  p.view = ViewParams::from_request(request, std::move(store_objects));
  // Set before the layers are built: build_layers gives each layer its own account on this one
  // shared budget, and skips that step for a view without an account.
  p.view.work = std::make_shared<const WorkAccount>(WorkAccount{
      std::make_shared<WorkBudget>(writes_svg), {}, bounds::quoted("")});
  // Type names are copied while the list is still intact, because the list is handed over below.
  // One layer is built per entry, so types[i] belongs to p.layers[i].
  std::vector<std::string> types;
  for (const LayerParams& l : request.layers()) types.push_back(l.layer_type);
  // The layers take their parameters over: a column is read once, never copied.
  p.layers = build_layers(std::move(std::get<0>(request.plot.kind).layers), p.view);

  // Decided after building, so an unknown layer type ends the call before a GPU context is
  // requested.
  const GpuRule rule = gpu_rule(request);
  if (rule != GpuRule::Skipped) p.gpu = co_await get_or_init_gpu_context();
  check_required_gpu(rule, p.gpu);

  // All top-level prepares progress together on this call's strand, each from its last
  // suspension point; the layers and the context outlive the join.
  const GpuContext* gpu = p.gpu ? &*p.gpu : nullptr;
  std::vector<async::Task<PrepareResult>> prepares;
  prepares.reserve(p.layers.size());
  for (std::size_t i = 0; i < p.layers.size(); ++i) {
    prepares.push_back(prepare_layer(*p.layers[i], gpu, i, std::move(types[i])));
  }
  // A time-out does not stop the call; one layer reporting it is enough to set the flag for the
  // whole result.
  p.timeout_flag = any_timed_out(co_await async::when_all(std::move(prepares)));
  co_return p;
}

async::Task<std::vector<std::uint8_t>> draw_layers_to_raster(const ViewParams& view,
                                                             const std::vector<LayerPtr>& layers,
                                                             const std::optional<GpuContext>& gpu,
                                                             std::uint8_t timeout_flag) {
  // With both backends on Cpu the preamble requests no context, so a raster request ends here.
  if (!gpu) throw Failure("GPU context should be available for raster rendering");
  // The canvas sets the size of two textures and a buffer: refuse what the device cannot hold.
  const std::uint32_t max_side = gpu::device_limits(gpu->device.get()).max_texture_side;
  // Width is tested before height. With a device limit of 8192, a width of 9000 fails with "Canvas
  // width 9000 is out of range: raster output needs 1 to 8192 pixels".
  for (auto [name, value] : {std::pair{"width", view.width}, std::pair{"height", view.height}}) {
    if (value == 0 || value > max_side) {
      throw Failure("Canvas " + std::string(name) + " " + std::to_string(value) +
                    " is out of range: raster output needs 1 to " + std::to_string(max_side) +
                    " pixels");
    }
  }
  co_return co_await draw_layers_to_rgba(view.width, view.height, layers, *gpu, timeout_flag);
}

async::Task<two::SvgContext> draw_layers_to_vector(const ViewParams& view,
                                                   const std::vector<LayerPtr>& layers,
                                                   const std::optional<GpuContext>&) {
  two::SvgContext svg(view.width, view.height);
  // Layers are awaited one at a time because they share one context, and SVG paints later elements
  // over earlier ones.
  for (std::size_t i = 0; i < layers.size(); ++i) {
    svg.drawing = shading_text::cat("layer ", i, " drawn as SVG");
    try {
      co_await layers[i]->draw_svg(svg);
      continue;
    } catch (const std::bad_alloc&) {
    }
    fail_out_of_memory(shading_text::cat("drawing layer ", i, " as SVG"));
  }
  co_return svg;
}

std::vector<std::uint8_t> assemble_vector_result(two::SvgContext& svg, bool include_document,
                                                 bool compress, std::uint8_t timeout_flag) {
  try {
    std::string text = two::assemble_svg(svg, include_document);
    std::vector<std::uint8_t> out;
    if (compress) {
      // Compression works on UTF-16 units and yields 16-bit units, each stored high byte first:
      // 0x1234 becomes 0x12, 0x34. Three units plus the flag make 7 bytes.
      codec::append_units_big_endian(codec::lzstring_compress16(codec::utf8_to_utf16(text)), out);
    } else {
      out.assign(text.begin(), text.end());
    }
    // Appended after compression, so a reader can take the last byte off without decompressing.
    out.push_back(timeout_flag);
    return out;
  } catch (const std::bad_alloc&) {
    // Failed outside the handler: by then the text and its copies are freed, and the message has
    // the memory they took.
  }
  fail_out_of_memory("writing the SVG text");
}

async::Task<std::vector<std::uint8_t>> render(RenderParams request,
                                              std::optional<StoreObjects> store_objects) {
  // The preamble holds `request` by reference across suspensions, which works because this
  // coroutine's frame owns it. Afterwards its layer list is spent, but the format and SVG options
  // are still readable.
  Preamble p = co_await run_preamble(request, std::move(store_objects),
                                     request.format == GraphicsFormat::Vector);
  if (request.format == GraphicsFormat::Raster) {
    co_return co_await draw_layers_to_raster(p.view, p.layers, p.gpu, p.timeout_flag);
  }
  two::SvgContext svg = co_await draw_layers_to_vector(p.view, p.layers, p.gpu);
  co_return assemble_vector_result(svg, request.svg_include_document,
                                   request.svg_compression_enabled, p.timeout_flag);
}

}  // namespace vorla
