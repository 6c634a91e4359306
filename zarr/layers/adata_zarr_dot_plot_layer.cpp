/*
 * Prepares, draws and picks a dot plot by combining child layers for dots, axes and legends.
 * Preparation loads names and categories, maps the requested genes to matrix columns and the shown
 * categories to stored codes, then lets a few workers fill one result slot per gene. The slots are
 * flattened in gene order into `summaries_`, from which positions, radii and colours are computed.
 * That order is shared state: a pick asks the dots layer for an index and looks it up in
 * `summaries_`. Store time-outs are reported through the prepare result, while other store errors
 * end the call.
 */
#include "zarr/layers/adata_zarr_dot_plot_layer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/color_mode.hpp"
#include "core/composite_layer.hpp"
#include "core/composite_layers/axis_band_layer.hpp"
#include "core/composite_layers/legend_colormap_quantitative_layer.hpp"
#include "core/composite_layers/legend_point_size_quantitative_layer.hpp"
#include "core/d3/scale.hpp"
#include "core/layers/point_layer.hpp"
#include "core/scalar_mode.hpp"
#include "platform/bounds.hpp"
#include "platform/failure.hpp"
#include "platform/log/log.hpp"
#include "platform/read/error.hpp"
#include "zarr/layers/timed_loads.hpp"
#include "zarr/zarr_numeric_data.hpp"

namespace vorla {

namespace {

using dotplot_data::CellList;
using dotplot_data::CellsByCategory;
using dotplot_data::GeneSummary;

// Gene columns loaded at once: a plot of many genes holds a bounded number of them in memory.
constexpr std::size_t kConcurrentGenes = 8;

// A requested gene that exists in the store; `position` is its place among the variable names and
// so its column in the matrix.
struct FoundGene {
  std::string name;
  std::uint64_t position = 0;
};

// What every gene's load reads, and the slot each one fills; lives in the prepare's frame until
// the loads have ended (the time-out waits for dropped loads to unwind).
struct GeneLoads {
  zarr::StorePtr store;
  std::string store_name;
  std::optional<std::string> matrix_layer;
  std::string var_label;
  std::string obs_column;
  std::shared_ptr<const std::vector<std::string>> categories;
  std::shared_ptr<const CellsByCategory> cells;
  float threshold = 0.0f;
  bool cache = true;
  std::optional<std::string> description;
  std::vector<FoundGene> genes;
  // Parallel to `genes`. A slot still empty after the loads marks a gene whose read timed out or
  // never finished.
  std::vector<std::optional<std::vector<GeneSummary>>> slots;
  std::size_t next = 0;  // the next gene to start; the workers share one strand
};

async::Task<void> gene_worker(GeneLoads& loads) {
  while (loads.next < loads.genes.size()) {
    // The index is claimed before the first suspension, so two workers on the shared strand cannot
    // take the same gene.
    const std::size_t i = loads.next++;
    const FoundGene& gene = loads.genes[i];
    try {
      loads.slots[i] = co_await dotplot_data::load_gene_summaries_for_gene(
          loads.store, loads.store_name, loads.matrix_layer, loads.var_label, gene.name, gene.position,
          loads.obs_column, loads.categories, loads.cells, loads.threshold, loads.cache, loads.description);
    } catch (const zarr::Error& e) {
      // A slow store leaves the slot empty; anything else ends the call.
      if (!zarr_layers::is_store_time_out(e)) {
        // The failure names the gene and the matrix path, which the store's own error need not
        // mention.
        throw Failure("Zarrs error loading AnnData expression column for gene " + bounds::quoted(gene.name) + " at " +
                      bounds::quoted(dotplot_data::matrix_path(loads.matrix_layer)) + ": " + e.debug());
      }
    }
  }
}

async::Task<void> load_all_genes(GeneLoads& loads) {
  std::vector<async::Task<void>> workers;
  // No more workers than genes: 3 genes start 3 workers, 20 genes start 8, and the other 12 are
  // taken up as workers become free.
  const std::size_t n = std::min(kConcurrentGenes, loads.genes.size());
  for (std::size_t k = 0; k < n; ++k) workers.push_back(gene_worker(loads));
  co_await async::when_all(std::move(workers));
}

// Observation i's code as a category position; none for a missing value (negative or NaN). Integer
// codes are compared as integers, so a code past 2^24 still finds its category.
template <class T>
std::optional<std::uint64_t> category_position(T code) {
  if constexpr (std::is_floating_point_v<T>) {
    // Written as a negated comparison because NaN fails every ordering test; `code < 0` would let
    // it through to the cast.
    if (!(code >= T(0))) return std::nullopt;
    // Converting a floating value beyond the integer range is undefined, so such codes are capped
    // first. The limit itself rounds up to 2^64 in float and double, hence the inclusive
    // comparison.
    if (code >= static_cast<T>(std::numeric_limits<std::uint64_t>::max())) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    // Drops any fraction, so a code of 2.0 or 2.7 gives position 2.
    return static_cast<std::uint64_t>(code);
  } else if constexpr (std::is_signed_v<T>) {
    if (code < 0) return std::nullopt;
    return static_cast<std::uint64_t>(code);
  } else {
    return static_cast<std::uint64_t>(code);
  }
}

// The cells of each shown category, from the per-observation codes.
CellsByCategory cells_by_category(const std::vector<std::string>& shown,
                                  const std::unordered_map<std::uint64_t, std::string>& shown_by_code,
                                  const NumericData& codes) {
  CellsByCategory cells;
  // Gives each shown category an entry, even one that no observation uses or that the store does
  // not know.
  for (const std::string& name : shown) cells[name];
  std::unordered_map<std::uint64_t, CellList*> lists;
  // Map nodes do not move, so these pointers stay valid. They spare a string lookup per
  // observation: the loop below goes from the code straight to its list.
  for (const auto& [code, name] : shown_by_code) lists[code] = &cells[name];
  codes.visit([&](auto values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::optional<std::uint64_t> code = category_position(values[i]);
      if (!code) continue;
      const auto it = lists.find(*code);
      // Observations are visited in order, which keeps each list ascending. Codes of categories
      // that are not shown find no list and are dropped.
      if (it != lists.end()) it->second->push_back(static_cast<std::uint32_t>(i));
    }
  });
  return cells;
}

// Divided in 64 bits and rounded once to the 32 bits that shading and picks answer; for counts
// below 2^24 this equals the 32-bit quotient of the same operands.
float mean_of(const GeneSummary& s) {
  // A category without cells gets a mean of 0 instead of the NaN that 0/0 would give.
  return s.n_cells == 0 ? 0.0f : static_cast<float>(s.sum / static_cast<double>(s.n_cells));
}
// For example, 1 expressing cell out of 4 gives 0.25; an empty category gives 0 and thus a radius
// of 0.
float fraction_of(const GeneSummary& s) {
  return s.n_cells == 0 ? 0.0f
                        : static_cast<float>(static_cast<double>(s.n_expressing) /
                                             static_cast<double>(s.n_cells));
}

// An unsigned decimal with an optional leading "+", digits only, no overflow.
std::optional<std::size_t> parse_index(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be consumed: "12" and "+12" give 12, while "12a", "-1", "++1" and a number
  // too large for the type give none.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

float side(const std::optional<float>& v) { return v.value_or(0.0f); }

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

AdataZarrDotPlotLayer::AdataZarrDotPlotLayer(AdataZarrDotPlotLayerParams params, const ViewParams& view)
    : view_(view.clone()), params_(std::move(params)) {
  // Reads `params_` and not the constructor's argument, which has been moved from by now. The name
  // is resolved first because the store lookup needs it.
  store_name_ = resolve_store_name(params_.store_name, view_);
  store_ = view_.get_store(store_name_);
}

LayerPtr construct_adata_zarr_dot_plot_layer(nlohmann::ordered_json layer_params, const ViewParams& view) {
  return std::make_unique<AdataZarrDotPlotLayer>(read::unwrap_json<AdataZarrDotPlotLayerParams>(layer_params),
                                                 view);
}

// ---- Prepare -------------------------------------------------------------------------------------

async::Task<PrepareResult> AdataZarrDotPlotLayer::prepare(const GpuContext* gpu) {
  const AdataZarrDotPlotLayerParams& p = params_;
  // Each of the two phases is given this limit in full, so the loads together may take up to about
  // twice as long.
  const auto limit = zarr_layers::load_time_limit(view_);
  const bool cache = view_.cache_enabled;
  const std::optional<std::string> description = co_await zarr_numeric_data::store_memo_part(view_, store_name_);
  // "X" becomes no layer and leads to "/X"; any other name, such as "counts", leads to
  // "/layers/counts".
  const std::optional<std::string> matrix_layer =
      p.layer == "X" ? std::nullopt : std::optional<std::string>(p.layer);
  bool gave_up = false;

  // Phase 1: the variable names and the categorical column.
  std::optional<std::pair<dotplot_data::SharedStrings, dotplot_data::ObsCategorical>> loaded;
  try {
    loaded = co_await dotplot_data::load_var_names_and_obs_categorical(store_, store_name_, p.gene_symbols, p.groupby,
                                                                      cache, limit, description);
  } catch (const zarr::Error& e) {
    // Both a slow read and the expired join arrive here as storage errors and pass the same test,
    // so either one leaves `loaded` empty and lets the layout go on without dots.
    if (!zarr_layers::is_store_time_out(e)) {
      throw Failure("Zarrs error during AdataZarrDotPlotLayer prepare: " + e.debug());
    }
    gave_up = true;
  }

  // Stays empty when the first phase gives up, even if the parameters list categories; the
  // category axis then has no entries.
  auto shown = std::make_shared<std::vector<std::string>>();
  std::vector<GeneSummary> summaries;
  if (loaded) {
    // These references point into arrays that `loaded` keeps alive until the end of the prepare.
    const std::vector<std::string>& var_names = *loaded->first;
    const std::vector<std::string>& loaded_categories = *loaded->second.first;
    const NumericData& codes = *loaded->second.second;
    *shown = p.categories ? *p.categories : loaded_categories;

    GeneLoads loads;
    std::unordered_map<std::string, std::uint64_t> gene_position;
    // With duplicate names the last position wins: in {"A", "B", "A"} gene "A" is column 2.
    for (std::size_t i = 0; i < var_names.size(); ++i) gene_position[var_names[i]] = i;
    for (const std::string& gene : p.var_names) {
      const auto it = gene_position.find(gene);
      if (it != gene_position.end()) {
        // Pushed in the order requested, which later fixes the order of slots, summaries and dots.
        loads.genes.push_back({gene, it->second});
      } else {
        log::system_info("dotplot_data: gene " + bounds::quoted(gene) + " not found in var names; skipping");
      }
    }

    std::unordered_map<std::string, std::uint64_t> category_code;
    for (std::size_t i = 0; i < loaded_categories.size(); ++i) category_code[loaded_categories[i]] = i;
    std::unordered_map<std::uint64_t, std::string> shown_by_code;
    for (const std::string& name : *shown) {
      const auto it = category_code.find(name);
      if (it != category_code.end()) {
        // Keyed by the stored code, not the place on the axis: stored {"B", "T", "NK"} shown as
        // {"NK", "B"} gives 2 for "NK" and 0 for "B".
        shown_by_code[it->second] = name;
      } else {
        // Only the code mapping is skipped. The name keeps its band on the axis, and each gene
        // still gets a summary with no cells for it.
        log::system_info("dotplot_data: obs category " + bounds::quoted(name) + " not found; skipping");
      }
    }

    // A dot per gene and category, counted before any gene's column is read.
    const std::uint64_t dots = static_cast<std::uint64_t>(loads.genes.size()) * shown->size();
    charge_work(view_.work.get(),
                "its " + std::to_string(loads.genes.size()) + " genes x " +
                    std::to_string(shown->size()) + " categories",
                Work{.marks = dots});

    // Phase 2: the genes' columns and summaries, under a limit of their own.
    loads.store = store_;
    loads.store_name = store_name_;
    loads.matrix_layer = matrix_layer;
    loads.var_label = p.gene_symbols.value_or("index");
    loads.obs_column = p.groupby;
    // Shared with the loads and later with the axis, so the list must not change from here on.
    loads.categories = shown;
    loads.cells = std::make_shared<const CellsByCategory>(cells_by_category(*shown, shown_by_code, codes));
    loads.threshold = p.expression_cutoff;
    loads.cache = cache;
    loads.description = description;
    // Has to precede the workers, which write their slots by index; the gene list is final by now.
    loads.slots.resize(loads.genes.size());
    const bool finished = co_await async::with_timeout(load_all_genes(loads), limit);
    if (!finished) gave_up = true;
    // Walks the slots by gene, not by finishing time, so the dot order does not depend on which
    // read ended first. Genes that did finish are kept even when the phase ran out of time.
    for (auto& slot : loads.slots) {
      if (!slot) {
        gave_up = true;
        continue;
      }
      for (GeneSummary& s : *slot) summaries.push_back(std::move(s));
    }
  }
  summaries_ = std::move(summaries);

  // Layout, in 32-bit floats like the drawing.
  std::optional<MarginParams> margins = p.bounds ? p.bounds : view_.margins;
  // The layer's bounds replace the view's margins as a whole, not side by side: a side missing
  // from the bounds counts as 0 even if the view sets one.
  const float L = margins ? side(margins->margin_left) : 0.0f;
  const float R = margins ? side(margins->margin_right) : 0.0f;
  const float T = margins ? side(margins->margin_top) : 0.0f;
  const float B = margins ? side(margins->margin_bottom) : 0.0f;
  const float W = static_cast<float>(view_.width);
  const float H = static_cast<float>(view_.height);
  // NaN is tested apart because `std::max(v, 1.0f)` would return it. Margins wider than the view
  // are caught as well: 100 - (60 + 60) gives -20 and becomes 1.
  auto at_least_one = [](float v) { return std::isnan(v) ? 1.0f : std::max(v, 1.0f); };
  const float w = at_least_one(W - (L + R));
  const float h = at_least_one(H - (B + T));

  // Built from all requested genes, so one that was not found or not loaded keeps an empty band
  // and the others do not shift.
  const ScaleBand genes(p.var_names, {0.0, p.swap_axes ? h : w});
  const ScaleBand categories(*shown, {0.0, p.swap_axes ? w : h});
  const float gene_band = static_cast<float>(genes.bandwidth);
  const float category_band = static_cast<float>(categories.bandwidth);
  // If one bandwidth is NaN the other decides, since the result of `std::min` with a NaN depends
  // on the argument order.
  const float narrowest = std::isnan(gene_band) ? category_band
                          : std::isnan(category_band) ? gene_band
                                                      : std::min(gene_band, category_band);
  // Half the narrower band is the largest radius that stays inside it, and the factor 0.9 leaves a
  // gap: a band of 40 gives a radius of 18.
  const float product = narrowest * 0.5f * 0.9f;
  const float r_max = std::isnan(product) ? 1.0f : std::max(product, 1.0f);
  const ScaleLinear size_scale{{0.0, 1.0}, {0.0, r_max}, false};
  // Its lower end is taken from the dots' own scale, so the legend shows true sizes: with a
  // largest radius of 18 it runs from 3.6 at 0.2 to 18 at 1.
  const ScaleLinear legend_scale{{0.2, 1.0}, {size_scale.scale(0.2), r_max}, false};

  std::vector<float> xs, ys, radii, means;
  xs.reserve(summaries_.size());
  ys.reserve(summaries_.size());
  radii.reserve(summaries_.size());
  means.reserve(summaries_.size());
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  for (const GeneSummary& s : summaries_) {
    // The scale gives the start of a band, and half the bandwidth moves the dot to its centre.
    const float g = static_cast<float>(genes.scale(s.gene)) + gene_band / 2.0f;
    const float c = static_cast<float>(categories.scale(s.category)) + category_band / 2.0f;
    const float m = mean_of(s);
    xs.push_back(p.swap_axes ? c : g);
    ys.push_back(p.swap_axes ? g : c);
    radii.push_back(static_cast<float>(size_scale.scale(fraction_of(s))));
    means.push_back(m);
    // A dot with a NaN mean is still added, to keep the dots in step with the summaries, but it
    // has no say in the colour range.
    if (!std::isnan(m)) {
      lo = std::min(lo, m);
      hi = std::max(hi, m);
    }
  }
  read::Tuple<float, 2> color_domain{{lo, hi}};
  // Without a usable mean the limits are still infinite, and an infinite mean makes them so; both
  // cases fall back to 0 to 1.
  if (!std::isfinite(lo) || !std::isfinite(hi)) color_domain = read::Tuple<float, 2>{{0.0f, 1.0f}};

  // Children, each prepared before the next is built.
  std::vector<LayerPtr> children;

  // The dots must be the first child, because `pick` asks the front one.
  PointLayerParams dots;
  dots.layer_id = p.layer_id + "_point_sublayer";
  dots.bounds = p.bounds;
  // Positions and radii were computed in pixels above, so the point layer must not read them as
  // data units.
  dots.data_unit_mode_x = UnitsMode::Pixels;
  dots.data_unit_mode_y = UnitsMode::Pixels;
  dots.point_radius_unit_mode_x = UnitsMode::Pixels;
  dots.point_radius_unit_mode_y = UnitsMode::Pixels;
  dots.position_x = NumericData(std::move(xs));
  dots.position_y = NumericData(std::move(ys));
  dots.point_radius = SizeMode{InstancedSizeParams{NumericData(std::move(radii))}};
  // The range is passed explicitly and used again for the colour legend, so that a colour means
  // the same value in both.
  dots.fill_color = ColorMode{QuantitativeParams{NumericData(std::move(means)), p.cmap, false, color_domain}};
  children.push_back(PointLayer::create(view_.clone(), std::move(dots)));
  co_await children.back()->prepare(gpu);

  // The axes lay themselves out on their view's margins: with the layer's own bounds they get a
  // view with those margins, so that their bands meet the dots.
  ViewParams axis_view = view_.clone();
  axis_view.margins = MarginParams{L, R, T, B};
  auto gene_names = std::make_shared<const std::vector<std::string>>(p.var_names);
  SharedTexts category_names = shown;
  children.push_back(std::make_unique<AxisBandLayer>(
      axis_view.clone(), AxisBandLayerParams{p.layer_id + "_x_axis_sublayer", AxisPosition::Bottom,
                                             p.swap_axes ? category_names : gene_names}));
  co_await children.back()->prepare(gpu);
  children.push_back(std::make_unique<AxisBandLayer>(
      axis_view.clone(), AxisBandLayerParams{p.layer_id + "_y_axis_sublayer", AxisPosition::Left,
                                             p.swap_axes ? gene_names : category_names}));
  co_await children.back()->prepare(gpu);

  LegendColormapQuantitativeLayerParams colors;
  colors.layer_id = p.layer_id + "_legend_sublayer";
  // Lies in the right margin: with a width of 500 and a right margin of 100, the left side is 405
  // and 5 remain on the right, which leaves 90 pixels.
  colors.bounds = MarginParams{W - R + 5.0f, 5.0f, T, 0.0f};
  colors.title = "Mean expression";
  colors.colormap = p.cmap;
  colors.reverse = false;
  colors.scale = ScaleLinear{{color_domain[0], color_domain[1]}, {0.0, 1.0}, false};
  colors.orientation = BarOrientation::Horizontal;
  children.push_back(std::make_unique<LegendColormapQuantitativeLayer>(view_.clone(), std::move(colors)));
  co_await children.back()->prepare(gpu);

  LegendPointSizeQuantitativeLayerParams sizes;
  sizes.layer_id = p.layer_id + "_size_legend_sublayer";
  sizes.title = "Fraction expressing";
  // The same strip as the colour legend, but starting 80 pixels lower so that the two stand one
  // below the other.
  sizes.bounds = MarginParams{W - R + 5.0f, 5.0f, T + 80.0f, 0.0f};
  sizes.scale = legend_scale;
  sizes.orientation = BarOrientation::Vertical;
  children.push_back(LegendPointSizeQuantitativeLayer::create(view_.clone(), std::move(sizes)));
  co_await children.back()->prepare(gpu);

  // Handed over only when all children are prepared, with the dots still in front.
  children_ = std::move(children);
  // 1 reports that some load ran out of time, even though the layer can be drawn with what it has.
  co_return gave_up ? 1 : 0;
}

// ---- Draws and pick ------------------------------------------------------------------------------

async::Task<void> AdataZarrDotPlotLayer::draw_svg(SvgContext& svg) {
  co_await base_draw_composite_layer_svg(children_, svg);
}

async::Task<void> AdataZarrDotPlotLayer::draw_gpu(const GpuContext& gpu, RenderPass& pass) {
  co_await base_draw_composite_layer(children_, gpu, pass);
}

std::optional<LayerPickingResult> AdataZarrDotPlotLayer::pick(float screen_x, float screen_y,
                                                              std::optional<DataCoord> data_coord) {
  // Before a prepare has completed there are no dots to ask.
  if (children_.empty()) return std::nullopt;
  std::optional<LayerPickingResult> dot = children_.front()->pick(screen_x, screen_y, data_coord);
  if (!dot) return std::nullopt;
  const auto entry = dot->info.find("index");
  if (entry == dot->info.end()) return std::nullopt;
  const std::optional<std::size_t> index = parse_index(entry->second);
  // The index arrives as text from the point layer, so it is parsed and checked against the
  // summaries before use.
  if (!index || *index >= summaries_.size()) return std::nullopt;
  const GeneSummary& s = summaries_[*index];
  LayerPickingResult out;
  out.layer_id = std::move(dot->layer_id);
  // Mean and fraction come from the same functions that set the dot's colour and radius, so the
  // reported numbers match the drawing.
  out.info = {{"var_name", s.gene},
              {"obs_value", s.category},
              {"mean_expression", read::plain_decimal(mean_of(s))},
              {"fraction_expressing", read::plain_decimal(fraction_of(s))}};
  return out;
}

}  // namespace vorla
