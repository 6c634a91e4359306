#pragma once
// What the single-scale image and mask layers share: one plane region of an OME-Zarr array,
// loaded from a store at prepare and drawn by an inner image or mask layer. The region is a column
// range and a row range of the array at one time point and one depth; it lies in the image's data
// space where a whole-array layer would draw it (row 0 at the top), so regions of one array fit
// together without gaps. Picks answer the inner layer's values plus the pixel's position in the
// whole array.
//
// A store that does not answer within the view's time limit leaves the layer empty and prepare
// answering true; every other store failure ends the call. The two layer types differ only in
// their channel records, the inner layer they build and how they style it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/render_traits.hpp"
#include "platform/read/read.hpp"
#include "platform/zarr/metadata.hpp"
#include "zarr/layers/ome_zarr_tile_data.hpp"
#include "zarr/layers/ome_zarr_utils.hpp"

namespace vorla {

// The parameters both layer types take; `Channel` is the type's channel record.
template <class Channel>
struct OmeZarrRegionLayerParams {
  std::optional<std::string> store_name;  // none: the only store of the request
  std::string array_path;
  std::optional<zarr::ArrayMetadata> array_metadata;  // given: no metadata read
  std::vector<std::uint64_t> array_shape;             // in the array's dimension order
  std::vector<std::uint64_t> array_chunk_shape;       // carried, not used
  OmeDimensionOrder array_dimension_order;            // [Y, X]
  std::optional<std::uint64_t> target_z;              // none: plane 0
  std::optional<std::uint64_t> target_t;              // none: time point 0
  std::array<float, 16> model_matrix = kIdentityModelMatrix;
  std::optional<OmeZarrSlice> slice_x;  // none: every column
  std::optional<OmeZarrSlice> slice_y;  // none: every row
  std::vector<Channel> channel_settings;
  std::optional<MarginParams> bounds;
  float opacity = 1.0f;
  std::string layer_id;
};

// The record of a layer type's parameters, with that type's own fields (`extra`) read after the
// channels.
template <class P, class... Extra>
constexpr auto ome_zarr_region_layer_record(std::string_view name, Extra... extra) {
  using read::defaulted;
  return read::record<P>(
      name, defaulted("store_name", &P::store_name), defaulted("array_path", &P::array_path),
      defaulted("array_metadata", &P::array_metadata), defaulted("array_shape", &P::array_shape),
      defaulted("array_chunk_shape", &P::array_chunk_shape),
      defaulted("array_dimension_order", &P::array_dimension_order),
      defaulted("target_z", &P::target_z), defaulted("target_t", &P::target_t),
      defaulted("model_matrix", &P::model_matrix), defaulted("slice_x", &P::slice_x),
      defaulted("slice_y", &P::slice_y), defaulted("channel_settings", &P::channel_settings), extra...,
      defaulted("bounds", &P::bounds), defaulted("opacity", &P::opacity),
      defaulted("layer_id", &P::layer_id));
}

// `Layer` is the layer type built on this: its `kLayerType` names it in messages, and its
// `style(inner, params)` gives the inner layer's parameters their channels and styling.
template <class Layer, class Params, class Inner>
class OmeZarrRegionLayer : public PreparedAndDraw {
 public:
  // The registered constructor: reads the parameters (a failed reading ends the call) and builds
  // the layer with `create`.
  static LayerPtr construct(nlohmann::ordered_json layer_params, const ViewParams& view) {
    Params params = read::unwrap_json<Params>(layer_params);
    return create(view.clone(), std::move(params));
  }

  // Resolves the store by name (ending the call with the store-name messages) and keeps it; reads
  // nothing.
  static std::unique_ptr<Layer> create(ViewParams view, Params params) {
    std::string name = resolve_store_name(params.store_name, view);
    SharedStore store = view.get_store(name);
    return std::unique_ptr<Layer>(
        new Layer(std::move(view), std::move(params), std::move(name), std::move(store)));
  }

  const Params& params() const { return params_; }
  const std::string& store_name() const { return store_name_; }

  // All channels over the region, channel after channel, in the array's element type. Throws the
  // reader's error when a retrieval fails.
  async::Task<NumericData> load_tile_data() const {
    return load_ome_zarr_tile_data(ome_zarr_tile_source(params_, view_, store_, store_name_));
  }

  // Loads under the view's time limit and builds the inner layer; true when the layer gave up on a
  // slow store.
  async::Task<PrepareResult> prepare(const GpuContext* gpu) override {
    std::optional<NumericData> data =
        co_await load_within_time_limit(load_tile_data(), view_, std::string(Layer::kLayerType));
    // Too slow: the layer stays as it was, and the result's last byte asks for another render.
    if (!data) co_return 1;

    InnerParams inner;
    place_inner_image(inner, params_, ome_zarr_inner_image(region(), params_.channel_settings.size()),
                      std::move(*data));
    Layer::style(inner, params_);

    inner_.reset();
    std::unique_ptr<Inner> layer = Inner::create(view_.clone(), std::move(inner));
    const PrepareResult result = co_await layer->prepare(gpu);
    inner_ = std::move(layer);
    co_return result;
  }

  async::Task<void> draw_svg(SvgContext& svg) override {
    if (inner_) co_await inner_->draw_svg(svg);
  }

  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override {
    if (inner_) co_await inner_->draw_gpu(gpu, pass);
  }

  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override {
    if (!inner_) return std::nullopt;
    std::optional<LayerPickingResult> result = inner_->pick(screen_x, screen_y, data_coord);
    if (!result) return std::nullopt;
    add_whole_array_position(*result, region());
    return result;
  }

 protected:
  OmeZarrRegionLayer(ViewParams view, Params params, std::string store_name, SharedStore store)
      : params_(std::move(params)), view_(std::move(view)), store_name_(std::move(store_name)),
        store_(std::move(store)) {}

 private:
  using InnerParams = std::remove_cvref_t<decltype(std::declval<const Inner&>().params())>;

  OmeZarrRegion region() const {
    return ome_zarr_region(params_.array_shape, params_.array_dimension_order, params_.slice_x,
                           params_.slice_y, params_.channel_settings.size());
  }

  Params params_;
  std::unique_ptr<Inner> inner_;
  ViewParams view_;
  std::string store_name_;
  SharedStore store_;
};

}  // namespace vorla
