#pragma once
// AdataZarrDotPlotLayer: genes against the categories of one observation column of an AnnData
// object in a Zarr store. Each dot's radius shows the fraction of the category's cells that
// express the gene above a cutoff, its colour the gene's mean expression there; beside the dots
// stand a band axis of genes, one of categories, a colour legend and a size legend.
//
// Prepare loads the names and categories, then the requested genes' columns (a few at a time),
// each phase under the view's time limit; a phase that runs out of time leaves the layer with the
// axes, the legends and the dots it has, and reports the give-up.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/colormaps_quantitative.hpp"
#include "core/render_traits.hpp"
#include "zarr/dotplot_data.hpp"

namespace vorla {

struct AdataZarrDotPlotLayerParams {
  std::string layer_id;
  std::optional<MarginParams> bounds;  // the plot area's margins; absent: the view's
  bool swap_axes = false;              // false: genes along x, categories along y
  QuantitativeColormap cmap = QuantitativeColormap::Viridis;
  std::optional<std::string> title;  // kept, not drawn
  float expression_cutoff = 0.0f;    // a cell expresses a gene above this
  std::optional<std::string> store_name;
  std::string layer = "X";  // "X" is the main matrix, anything else a name under "/layers"
  std::string groupby = "bulk_labels";
  std::optional<std::vector<std::string>> categories;  // absent: all, in stored order
  std::vector<std::string> var_names;
  std::optional<std::string> gene_symbols;  // absent: the "/var" index names the genes
  bool cache_data = true;                   // kept; the view's `cache_enabled` decides
};

constexpr auto describe(read::Tag<AdataZarrDotPlotLayerParams>) {
  using P = AdataZarrDotPlotLayerParams;
  using read::defaulted;
  return read::record<P>(
      "AdataZarrDotPlotLayerParams", defaulted("layer_id", &P::layer_id), defaulted("bounds", &P::bounds),
      defaulted("swap_axes", &P::swap_axes), defaulted("cmap", &P::cmap), defaulted("title", &P::title),
      defaulted("expression_cutoff", &P::expression_cutoff), defaulted("store_name", &P::store_name),
      defaulted("layer", &P::layer), defaulted("groupby", &P::groupby), defaulted("categories", &P::categories),
      defaulted("var_names", &P::var_names), defaulted("gene_symbols", &P::gene_symbols),
      defaulted("cache_data", &P::cache_data));
}

class AdataZarrDotPlotLayer final : public PreparedAndDraw {
 public:
  // Ends the call when the store name cannot be resolved.
  AdataZarrDotPlotLayer(AdataZarrDotPlotLayerParams params, const ViewParams& view);

  const std::vector<LayerPtr>& children() const { return children_; }
  // One per dot, in dot order: gene by gene, each in category order.
  const std::vector<dotplot_data::GeneSummary>& summaries() const { return summaries_; }

  async::Task<PrepareResult> prepare(const GpuContext* gpu) override;
  async::Task<void> draw_svg(SvgContext& svg) override;
  async::Task<void> draw_gpu(const GpuContext& gpu, RenderPass& pass) override;
  // The dot nearest the cursor as its gene, category, mean and fraction, under the dots' id.
  std::optional<LayerPickingResult> pick(float screen_x, float screen_y,
                                         std::optional<DataCoord> data_coord) override;

 private:
  ViewParams view_;
  AdataZarrDotPlotLayerParams params_;
  std::string store_name_;
  std::vector<LayerPtr> children_;
  std::vector<dotplot_data::GeneSummary> summaries_;
  SharedStore store_;
};

LayerPtr construct_adata_zarr_dot_plot_layer(nlohmann::ordered_json layer_params, const ViewParams& view);

}  // namespace vorla
