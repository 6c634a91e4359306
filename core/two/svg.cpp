#include "core/two/svg.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string>

#include "core/two/xml_text.hpp"

namespace vorla::two {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

void add_paint(SvgElement& e, const std::optional<TwoColor>& fill, double fill_opacity,
               const std::optional<TwoColor>& stroke, double stroke_width, double stroke_opacity) {
  // Strict comparisons: an opacity of exactly 1, or NaN, writes nothing.
  if (fill) {
    e.set("fill", fill->to_string());
    if (fill_opacity < 1) e.set("fill-opacity", format_number(fill_opacity));
  }
  if (stroke) {
    e.set("stroke-width", format_number(stroke_width));
    e.set("stroke", stroke->to_string());
    if (stroke_opacity < 1) e.set("stroke-opacity", format_number(stroke_opacity));
  }
}

ClipKey clip_key(const ClipRect& r) {
  return {std::bit_cast<std::uint64_t>(r.x), std::bit_cast<std::uint64_t>(r.y),
          std::bit_cast<std::uint64_t>(r.width), std::bit_cast<std::uint64_t>(r.height)};
}

std::string clip_path_id(SvgContext& svg, const TwoGroup& group) {
  ClipKey key = clip_key(*group.clip_rect);
  if (auto it = svg.clip_path_ids.find(key); it != svg.clip_path_ids.end()) return it->second;
  std::string id;
  // An empty id counts as none; an id already naming another rectangle's clip path falls back
  // to the numbered form, so that every clip-path id in a document is unique.
  if (group.id && !group.id->empty()) {
    std::string named = *group.id + "_clip_path";
    if (!svg.used_ids.contains(named)) id = std::move(named);
  }
  while (id.empty() || svg.used_ids.contains(id)) {
    id = "clipPath" + std::to_string(svg.next_clip_path_number++);
  }
  svg.used_ids.emplace(id, key);
  svg.clip_path_ids.emplace(key, id);
  SvgElement clip("clipPath");
  clip.set("id", id);
  SvgElement rect("rect");
  rect.set("x", format_number(group.clip_rect->x))
      .set("y", format_number(group.clip_rect->y))
      .set("width", format_number(group.clip_rect->width))
      .set("height", format_number(group.clip_rect->height));
  clip.children.emplace_back(std::move(rect));
  svg.clip_paths.push_back(std::move(clip));
  return id;
}

void append(SvgContext& svg, SvgElement& parent, const TwoElement& element);

SvgElement convert_group(SvgContext& svg, const TwoGroup& group) {
  SvgElement g("g");
  std::string transform;
  if (group.translate) {
    transform = "translate(" + format_number(group.translate->first) + "," +
                format_number(group.translate->second) + ")";
  }
  if (group.scale) {
    if (!transform.empty()) transform += " ";
    transform += "scale(" + format_number(group.scale->first) + "," +
                 format_number(group.scale->second) + ")";
  }
  if (!transform.empty()) g.set("transform", transform);
  if (group.clip_rect) g.set("clip-path", "url(#" + clip_path_id(svg, group) + ")");
  for (const auto& child : group.children) append(svg, g, child);
  return g;
}

void append(SvgContext& svg, SvgElement& parent, const TwoElement& element) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, TwoRect>) {
          SvgElement r("rect");
          r.set("x", format_number(e.x)).set("y", format_number(e.y));
          r.set("width", format_number(e.width)).set("height", format_number(e.height));
          r.set("opacity", format_number(e.opacity));
          add_paint(r, e.fill, e.fill_opacity, e.stroke, e.stroke_width, e.stroke_opacity);
          if (e.rotation) {
            r.set("transform", "rotate(" + format_number(*e.rotation * kDegreesPerRadian) + "," +
                                   format_number(e.x + e.width * 0.5) + "," +
                                   format_number(e.y + e.height * 0.5) + ")");
          }
          parent.children.emplace_back(std::move(r));
        } else if constexpr (std::is_same_v<T, TwoCircle>) {
          SvgElement c("circle");
          c.set("cx", format_number(e.cx)).set("cy", format_number(e.cy));
          c.set("r", format_number(e.r)).set("opacity", format_number(e.opacity));
          add_paint(c, e.fill, e.fill_opacity, e.stroke, e.stroke_width, e.stroke_opacity);
          parent.children.emplace_back(std::move(c));
        } else if constexpr (std::is_same_v<T, TwoLine>) {
          SvgElement l("line");
          l.set("x1", format_number(e.x1)).set("y1", format_number(e.y1));
          l.set("x2", format_number(e.x2)).set("y2", format_number(e.y2));
          l.set("opacity", format_number(e.opacity));
          if (e.stroke) {
            l.set("stroke-width", format_number(e.stroke_width));
            l.set("stroke", e.stroke->to_string());
          }
          parent.children.emplace_back(std::move(l));
        } else if constexpr (std::is_same_v<T, TwoPath>) {
          SvgElement p("path");
          p.set("opacity", format_number(e.opacity)).set("d", e.d);
          if (e.fill) {
            p.set("fill", e.fill->to_string());
            if (e.fill_opacity < 1) p.set("fill-opacity", format_number(e.fill_opacity));
          } else {
            p.set("fill", "none");
          }
          if (e.stroke) {
            p.set("stroke-width", format_number(e.stroke_width));
            p.set("stroke", e.stroke->to_string());
            if (e.stroke_opacity < 1) p.set("stroke-opacity", format_number(e.stroke_opacity));
            if (e.stroke_linejoin) p.set("stroke-linejoin", *e.stroke_linejoin);
            if (e.stroke_linecap) p.set("stroke-linecap", *e.stroke_linecap);
          }
          parent.children.emplace_back(std::move(p));
        } else if constexpr (std::is_same_v<T, TwoText>) {
          SvgElement t("text");
          t.set("x", format_number(e.x)).set("y", format_number(e.y));
          t.set("text-anchor", to_string(e.text_anchor));
          t.set("dominant-baseline", to_string(e.dominant_baseline));
          t.set("opacity", format_number(e.opacity));
          t.set("fill", e.fill.to_string());
          t.set("font-size", format_number(e.font_size));
          t.set("font-family", e.font_family);
          t.set("font-weight", e.font_weight);
          t.set("font-style", e.font_style);
          if (e.rotation) {
            t.set("transform", "rotate(" + format_number(*e.rotation) + " " + format_number(e.x) +
                                   " " + format_number(e.y) + ")");
          }
          t.children.emplace_back(e.text);
          parent.children.emplace_back(std::move(t));
        } else if constexpr (std::is_same_v<T, TwoGroup>) {
          parent.children.emplace_back(convert_group(svg, e));
        } else if constexpr (std::is_same_v<T, TwoImage>) {
          SvgElement i("image");
          i.set("x", format_number(e.x)).set("y", format_number(e.y));
          i.set("width", format_number(e.width)).set("height", format_number(e.height));
          i.set("href", e.href).set("opacity", format_number(e.opacity));
          if (e.pixelated) i.set("style", "image-rendering: pixelated");
          parent.children.emplace_back(std::move(i));
        }
      },
      element);
}

// Every text and attribute value passes here, so this is the one place that makes a value
// something XML can hold.
void escape_into(std::string& out, std::string_view raw, bool attribute) {
  std::string replaced;
  std::string_view text = raw;
  if (!xml_plain(raw)) text = replaced = xml_text(raw);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': if (attribute) out += "&quot;"; else out += c; break;
      case '\'': if (attribute) out += "&apos;"; else out += c; break;
      default: out += c;
    }
  }
}

void write_into(std::string& out, const SvgElement& e) {
  out += '<';
  out += e.name;
  for (const auto& [key, value] : e.attributes) {
    out += ' ';
    out += key;
    out += "=\"";
    escape_into(out, value, true);
    out += '"';
  }
  if (e.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const auto& child : e.children) {
    if (const auto* element = std::get_if<SvgElement>(&child)) {
      out += '\n';
      write_into(out, *element);
    } else {
      escape_into(out, std::get<std::string>(child), false);
    }
  }
  if (std::holds_alternative<SvgElement>(e.children.back())) out += '\n';
  out += "</";
  out += e.name;
  out += '>';
}

}  // namespace

void clip_content_since(SvgContext& svg, std::size_t first, const std::vector<ClipRect>& rects) {
  std::vector<SvgNode>& nodes = svg.content.children;
  if (first > nodes.size()) first = nodes.size();
  std::string id;
  while (id.empty() || svg.used_ids.contains(id)) {
    id = "clipPath" + std::to_string(svg.next_clip_path_number++);
  }
  // Never shared by rectangle: no other clip path has this shape, so the key only reserves the id.
  svg.used_ids.emplace(id, ClipKey{});
  SvgElement clip("clipPath");
  clip.set("id", id);
  for (const ClipRect& r : rects) {
    SvgElement rect("rect");
    rect.set("x", format_number(r.x))
        .set("y", format_number(r.y))
        .set("width", format_number(r.width))
        .set("height", format_number(r.height));
    clip.children.emplace_back(std::move(rect));
  }
  svg.clip_paths.push_back(std::move(clip));

  SvgElement g("g");
  g.set("clip-path", "url(#" + id + ")");
  const auto from = nodes.begin() + static_cast<std::ptrdiff_t>(first);
  g.children.assign(std::make_move_iterator(from), std::make_move_iterator(nodes.end()));
  nodes.erase(from, nodes.end());
  nodes.emplace_back(std::move(g));
}

std::string format_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

SvgContext::SvgContext(double width, double height) : document("svg"), content("g") {
  document.set("xmlns", "http://www.w3.org/2000/svg");
  document.set("width", format_number(width)).set("height", format_number(height));
  content.set("width", format_number(width)).set("height", format_number(height));
}

void update_svg(SvgContext& svg, const std::vector<TwoElement>& elements) {
  for (const auto& e : elements) append(svg, svg.content, e);
}

std::string write_svg(const SvgElement& element) {
  std::string out;
  write_into(out, element);
  return out;
}

std::string assemble_svg(SvgContext& svg, bool include_document) {
  SvgElement node = std::move(svg.content);
  if (!svg.clip_paths.empty()) {
    SvgElement defs("defs");
    for (auto& c : svg.clip_paths) defs.children.emplace_back(std::move(c));
    SvgElement wrapper("g");
    wrapper.children.emplace_back(std::move(defs));
    wrapper.children.emplace_back(std::move(node));
    node = std::move(wrapper);
  }
  if (!include_document) return write_svg(node);
  SvgElement doc = std::move(svg.document);
  doc.children.emplace_back(std::move(node));
  return write_svg(doc);
}

}  // namespace vorla::two
