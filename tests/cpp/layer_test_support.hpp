#pragma once
// What the primitive layer tests share: requests of one layer type, JSON column and mode
// builders, the raster result as an image, the SVG content group, and construction failures.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/picking.hpp"
#include "core/registry.hpp"
#include "core/render.hpp"
#include "platform/failure.hpp"
#include "tests/cpp/task_test_support.hpp"

namespace vorla::test {

using json = nlohmann::ordered_json;

inline json f32(std::vector<float> v) { return {{"dtype", "Float32"}, {"values", std::move(v)}}; }
inline json uniform_size(float v) { return {{"size_mode", "UniformSize"}, {"size_params", v}}; }
inline json instanced_size(std::vector<float> v) {
  return {{"size_mode", "InstancedSize"}, {"size_params", {{"values", f32(std::move(v))}}}};
}
inline json uniform_opacity(float v) {
  return {{"opacity_mode", "UniformOpacity"}, {"opacity_params", v}};
}
inline json rgb(int r, int g, int b) {
  return {{"color_mode", "UniformRgb"}, {"color_params", {r, g, b}}};
}
inline json codes_criteria(std::vector<int> codes, std::vector<int> included) {
  return {{"criteria_mode", "Categorical"},
          {"criteria_params", {{"codes", {{"dtype", "Int32"}, {"values", std::move(codes)}}},
                               {"included_codes", std::move(included)}}}};
}

// One plot of `layer_type` layers, aspect ratio ignored (data 0..1 spans the plot area).
inline RenderParams request(const std::string& layer_type, std::vector<json> layers,
                            std::uint32_t width, std::uint32_t height) {
  RenderParams r;
  LayeredPlotRenderParams plot;
  for (auto& l : layers) plot.layers.push_back(LayerParams{layer_type, std::move(l)});
  r.plot.kind = plot;
  r.width = width;
  r.height = height;
  r.aspect_ratio_mode = AspectRatioMode::Ignore;
  return r;
}

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bytes;

  // Canvas pixel (column, row), rows from the top.
  const std::uint8_t* at(std::uint32_t col, std::uint32_t row) const {
    return bytes.data() + (std::size_t{row} * width + col) * 4;
  }
  std::array<int, 4> rgba(std::uint32_t col, std::uint32_t row) const {
    const std::uint8_t* p = at(col, row);
    return {p[0], p[1], p[2], p[3]};
  }
  int alpha(std::uint32_t col, std::uint32_t row) const { return at(col, row)[3]; }
  // Covered pixels (alpha above zero) as (column, row), row by row.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> covered() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t r = 0; r < height; ++r) {
      for (std::uint32_t c = 0; c < width; ++c) {
        if (alpha(c, r) > 0) out.emplace_back(c, r);
      }
    }
    return out;
  }
};

inline Image raster(const RenderParams& r) {
  auto bytes = run(render(r, std::nullopt));
  if (bytes.size() != std::size_t{r.width} * r.height * 4 + 1) throw std::runtime_error("size");
  bytes.pop_back();
  return Image{r.width, r.height, std::move(bytes)};
}

// The SVG content group alone.
inline std::string vector_text(RenderParams r) {
  r.format = GraphicsFormat::Vector;
  r.svg_include_document = false;
  auto bytes = run(render(r, std::nullopt));
  return std::string(bytes.begin(), bytes.end() - 1);
}

// The content group of a `canvas_w` x `canvas_h` vector render holding one layer with id `id`,
// whose plot area (`clip_w` x `clip_h`, by default the canvas) sits at `translate`.
inline std::string layer_group_text(const std::string& id, int canvas_w, int canvas_h,
                                    const std::string& elements, int clip_w = -1, int clip_h = -1,
                                    const std::string& translate = "0,0") {
  auto size = [](int w, int h) {
    return "height=\"" + std::to_string(h) + "\" width=\"" + std::to_string(w) + "\"";
  };
  if (clip_w < 0) clip_w = canvas_w;
  if (clip_h < 0) clip_h = canvas_h;
  return "<g>\n<defs>\n<clipPath id=\"" + id + "_clip_path\">\n<rect " + size(clip_w, clip_h) +
         " x=\"0\" y=\"0\"/>\n</clipPath>\n</defs>\n<g " + size(canvas_w, canvas_h) +
         ">\n<g clip-path=\"url(#" + id + "_clip_path)\" transform=\"translate(" + translate +
         ")\">\n" + elements + "</g>\n</g>\n</g>";
}

// A layer built by its registered constructor for `view`.
inline LayerPtr make_layer(const std::string& layer_type, const json& params,
                           const ViewParams& view) {
  return find_layer_type(layer_type).constructor(params, view);
}

// The message a layer's registered constructor ends the call with ("" when it succeeds).
inline std::string construction_failure(const std::string& layer_type, const json& params) {
  ViewParams view;
  try {
    find_layer_type(layer_type).constructor(params, view);
  } catch (const Failure& f) {
    return f.what();
  }
  return "";
}

// The unwrap wrapping of a reading failure of a layer's parameters.
inline std::string unwrap_message(const std::string& message) {
  return "called `Result::unwrap()` on an `Err` value: Error(\"" + message +
         "\", line: 0, column: 0)";
}

// "index" and the named info keys of the first layer's pick answer, or "none".
inline std::string pick_text(const RenderParams& r, float sx, float sy,
                             const std::vector<std::string>& keys) {
  auto picked = run(pick(r, std::nullopt, sx, sy));
  if (picked.layer_results.empty()) return "none";
  auto& info = picked.layer_results[0].info;
  std::string out = info["index"];
  for (const auto& k : keys) out += " " + info[k];
  return out;
}

}  // namespace vorla::test
