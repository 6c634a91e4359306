// The GPU engine of the reductions: one data texture, one shader module and one compute pipeline
// per call, one dispatch per chunk of the column.
#include <cstddef>
#include <cstring>
#include <optional>

#include "core/cache.hpp"
#include "core/compute/reduce.hpp"
#include "core/gpu/bind_set.hpp"
#include "core/gpu/buffers.hpp"
#include "core/gpu/compute_pipeline.hpp"
#include "core/gpu/limits.hpp"
#include "core/gpu/readback.hpp"
#include "core/numeric_data_texture.hpp"
#include "core/shader_modules.hpp"
#include "core/shading_text.hpp"
#include "platform/failure.hpp"
#include "platform/webgpu/device.hpp"

namespace vorla::reduce {

namespace {

using shading_text::cat;

// The shader's `ReduceUniforms`: six 4-byte fields, no padding.
struct ReduceUniforms {
  gpu::u32 mode;
  gpu::u32 num_elements;  // in this dispatch
  gpu::u32 num_bins;
  gpu::f32 data_min;
  gpu::f32 data_max;
  gpu::u32 base_offset;  // position of the dispatch's first element in the column
};
static_assert(sizeof(ReduceUniforms) == 24);
static_assert(offsetof(ReduceUniforms, num_bins) == 8);
static_assert(offsetof(ReduceUniforms, data_min) == 12);
static_assert(offsetof(ReduceUniforms, base_offset) == 20);

constexpr std::uint32_t kWorkgroupSize = 64;
constexpr std::uint32_t kFirstCriteriaBinding = 4;
constexpr WGPUShaderStage kCompute = WGPUShaderStage_Compute;

// f32 values each workgroup writes in the scalar modes.
std::uint32_t record_length(ReduceKind kind) {
  return kind == ReduceKind::Extent || kind == ReduceKind::Mean ? 4 : 2;
}

const NumericData& criteria_column(const EmphasisCriteria& criterion) {
  if (const auto* c = std::get_if<CategoricalCriteriaParams>(&criterion.kind)) return c->codes;
  return std::get<QuantitativeCriteriaParams>(criterion.kind).values;
}

// A criteria column shorter than the data would be read past its texture, which yields no defined
// value; the CPU path ends the call at the first such position, and so does this one.
void check_criteria_lengths(const CriteriaList& criteria, std::size_t n) {
  for (const auto& criterion : criteria) {
    const std::size_t len = criteria_column(criterion).size();
    if (len < n) throw_index_out_of_bounds(len, len);
  }
}

std::vector<float> as_f32(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

}  // namespace

FgBgOutputs compute_reduce_fg_bg(const GpuContext& gpu, const NumericData& data, ReduceMode mode,
                                 const CriteriaList& filtering_criteria,
                                 const CriteriaList& selection_criteria) {
  WGPUDevice device = gpu.device.get();
  WGPUQueue queue = gpu.queue.get();
  const bool histogram = mode.kind == ReduceKind::Histogram;
  if (histogram && (mode.num_bins == 0 || mode.num_bins > kMaxGpuHistogramBins)) {
    throw Failure(cat("the GPU histogram holds 1 to ", kMaxGpuHistogramBins, " bins, not ",
                      mode.num_bins));
  }
  const std::size_t n = data.size();
  check_criteria_lengths(filtering_criteria, n);
  check_criteria_lengths(selection_criteria, n);

  // One texture, one module and one pipeline serve every chunk.
  webgpu::ErrorScope setup(device);
  const DataTexture input = create_data_texture(data, device, queue, "reduce_input");
  const PreparedEmphasisCriteria filtering = prepare_emphasis_criteria(
      device, queue, filtering_criteria, "is_filtered_in", "filter_data", kFirstCriteriaBinding);
  const PreparedEmphasisCriteria selection = prepare_emphasis_criteria(
      device, queue, selection_criteria, "is_selected_in", "select_data",
      kFirstCriteriaBinding + static_cast<std::uint32_t>(filtering.textures.size()));
  ShaderBuilder builder(embedded_wgsl("reduce.wgsl"));
  builder.inject_dtype("input", scalar_type_of(input.kind))
      .define("flat_texel_coord", wgsl_flat_texel_coord())
      .define("filtering_wgsl", filtering.wgsl)
      .define("selection_wgsl", selection.wgsl);
  webgpu::ShaderModule module = create_shader_module(device, "reduce.wgsl", std::move(builder));
  const std::uint64_t chunk =
      chunk_length(gpu::device_limits(device).max_compute_workgroups_per_dimension);

  const std::uint32_t output_binding = histogram ? 3 : 2;
  // Every chunk binds its own uniforms and output: the layout is the same, the group is not.
  auto bind_set = [&](webgpu::Buffer uniforms, webgpu::Buffer output) {
    gpu::BindSet set;
    set.uniform_buffer(std::move(uniforms), kCompute)
        .texture(input.view, sample_type_of(input.kind), kCompute)
        .storage_buffer(std::move(output), kCompute, false, WGPU_WHOLE_SIZE, 0, output_binding);
    std::uint32_t binding = kFirstCriteriaBinding;
    for (const auto* prepared : {&filtering, &selection}) {
      for (const auto& t : prepared->textures) {
        set.texture(t.view, t.sample_type, kCompute, binding++);
      }
    }
    return set.build(device, "reduce BGL", "reduce BG");
  };

  const std::uint64_t hist_bytes = std::uint64_t{8} * mode.num_bins;
  webgpu::Buffer hist_buffer;
  if (histogram) {
    // New buffers are zero-filled; every chunk adds its counts into this one.
    hist_buffer = gpu::create_buffer(device, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc,
                                     hist_bytes, "reduce_histogram_output");
  }
  setup.check();

  std::optional<gpu::BuiltComputePipeline> pipeline;
  const std::uint32_t record = record_length(mode.kind);
  std::vector<float> records;
  for (std::uint64_t base = 0; base < n; base += chunk) {
    webgpu::ErrorScope scope(device);
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, n - base));
    const ReduceUniforms uniforms{static_cast<std::uint32_t>(mode.kind), count, mode.num_bins,
                                  mode.data_min, mode.data_max, static_cast<std::uint32_t>(base)};
    const std::uint32_t workgroups = gpu::workgroups_for(count, kWorkgroupSize);
    const std::uint64_t output_bytes = std::uint64_t{4} * record * workgroups;
    webgpu::Buffer output =
        histogram ? hist_buffer
                  : gpu::create_buffer(device, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc,
                                       output_bytes, "reduce_output");
    const gpu::BuiltBindSet set =
        bind_set(gpu::uniform_buffer(device, queue, uniforms, "reduce_uniforms"), output);
    // Built with the first chunk's layout; later chunks' layouts are equal to it.
    if (!pipeline) {
      pipeline = gpu::ComputePipelineBuilder(module)
                     .entry_point(histogram ? "main_histogram" : "main_scalar")
                     .bind_group_layout(set.layout)
                     .labels("reduce pipeline layout", "reduce pipeline")
                     .build(device);
    }

    webgpu::CommandEncoder encoder(webgpu::api_ref().DeviceCreateCommandEncoder(device, nullptr));
    gpu::dispatch(encoder.get(), *pipeline, {set.group}, {workgroups, 1, 1}, "reduce pass");
    if (histogram) {
      gpu::submit(gpu, encoder.get(), scope);
      continue;
    }
    // The CPU waits for each chunk's partials before the next chunk is encoded.
    gpu::ReadbackBuffer download(device, output_bytes, "reduce_download");
    download.record_copy(encoder.get(), output.get());
    gpu::submit(gpu, encoder.get(), scope);
    const std::vector<float> partials = as_f32(download.read(gpu));
    records.insert(records.end(), partials.begin(), partials.end());
  }

  FgBgOutputs out;
  if (histogram) {
    // Counts are u32 bit patterns in 4-byte slots: background bins, then foreground bins.
    const std::vector<float> counts =
        as_f32(gpu::read_back(gpu, hist_buffer.get(), 0, hist_bytes, "reduce_download"));
    out.background.assign(counts.begin(), counts.begin() + mode.num_bins);
    out.foreground.assign(counts.begin() + mode.num_bins, counts.end());
    return out;
  }
  // Records of 2 values give one value to each subset, records of 4 give two.
  const std::uint32_t half = record / 2;
  for (std::size_t r = 0; r + record <= records.size(); r += record) {
    out.background.insert(out.background.end(), records.begin() + r, records.begin() + r + half);
    out.foreground.insert(out.foreground.end(), records.begin() + r + half,
                          records.begin() + r + record);
  }
  return out;
}

}  // namespace vorla::reduce
