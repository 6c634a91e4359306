/*
 * Converts the drawing tree into a tree of SVG elements and writes that as text, with the memory
 * of both counted against one bound. update_svg appends to the context's content, recursing
 * through groups, while clip paths collect in a list of their own. clip_content_since regroups
 * content already added, so it belongs between drawing and assembly. assemble_svg comes last,
 * because it moves the content, the clip paths and, if asked for, the document out of the context.
 * SvgContext::count throws a Failure once the running total passes the bound.
 */
#include "core/two/svg.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string>

#include "core/shading_text.hpp"
#include "core/two/xml_text.hpp"
#include "platform/bounds.hpp"
#include "platform/failure.hpp"

namespace vorla::two {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

std::uint64_t tree_bytes(const SvgElement& e);

void add_paint(SvgElement& e, const std::optional<TwoColor>& fill, double fill_opacity,
               const std::optional<TwoColor>& stroke, double stroke_width, double stroke_opacity) {
  // Strict comparisons: an opacity of exactly 1, or NaN, writes nothing.
  if (fill) {
    e.set("fill", fill->to_string());
    if (fill_opacity < 1) e.set("fill-opacity", format_number(fill_opacity));
  }
  // The stroke's width and opacity are written only along with a stroke colour.
  if (stroke) {
    e.set("stroke-width", format_number(stroke_width));
    e.set("stroke", stroke->to_string());
    if (stroke_opacity < 1) e.set("stroke-opacity", format_number(stroke_opacity));
  }
}

// Compares rectangles by the bits of their numbers: 0.0 and -0.0 give different keys, and a NaN
// matches the same NaN, which comparing doubles would not do.
ClipKey clip_key(const ClipRect& r) {
  return {std::bit_cast<std::uint64_t>(r.x), std::bit_cast<std::uint64_t>(r.y),
          std::bit_cast<std::uint64_t>(r.width), std::bit_cast<std::uint64_t>(r.height)};
}

// Gives the id of the group's clip path, creating the path on first use; group.clip_rect must be
// set. Groups with the same rectangle share one path, named after the first of them: if groups "a"
// and "b" clip alike and "a" comes first, both refer to "a_clip_path".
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
  // Runs only when no name was taken from the group. The number rises on each try, so ids already
  // in use are passed over.
  while (id.empty() || svg.used_ids.contains(id)) {
    id = "clipPath" + std::to_string(svg.next_clip_path_number++);
  }
  // used_ids guards against giving out a name twice, and clip_path_ids finds the path again by its
  // rectangle; a new path needs both entries.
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
  // The clip path and its rectangle, and the id in the two maps that find it.
  svg.count(tree_bytes(clip) + tree_bytes(std::get<SvgElement>(clip.children.back())) + 2 * (id.size() + 64));
  svg.clip_paths.push_back(std::move(clip));
  return id;
}

void append(SvgContext& svg, SvgElement& parent, const TwoElement& element);

// What one element holds in the tree: its node, and each attribute's map node, name and value
// (text children count as values). Its element children count when they are added.
std::uint64_t tree_bytes(const SvgElement& e) {
  constexpr std::uint64_t kMapNode = 48 + 2 * sizeof(std::string);
  std::uint64_t bytes = sizeof(SvgNode) + e.name.size();
  // An attribute r with value 5 adds kMapNode plus 2 bytes.
  for (const auto& [key, value] : e.attributes) bytes += kMapNode + key.size() + value.size();
  for (const auto& child : e.children)
    if (const auto* text = std::get_if<std::string>(&child)) bytes += sizeof(SvgNode) + text->size();
  return bytes;
}

// Adds `e` to `parent` once the SVG's bound holds it.
void add(SvgContext& svg, SvgElement& parent, SvgElement e) {
  svg.count(tree_bytes(e));
  // Raised after count, so the number of elements in a failure message leaves out the one that did
  // not fit.
  ++svg.elements;
  parent.children.emplace_back(std::move(e));
}

// Builds the group on its own, children included, and leaves attaching and counting it to the
// caller. Recursion is as deep as the groups are nested.
SvgElement convert_group(SvgContext& svg, const TwoGroup& group) {
  SvgElement g("g");
  std::string transform;
  if (group.translate) {
    transform = "translate(" + format_number(group.translate->first) + "," +
                format_number(group.translate->second) + ")";
  }
  // SVG applies the rightmost transform to a point first, so the content is scaled and then moved:
  // with a translate of 10 and a scale of 2, x = 3 lands at 16. Swapping the two would give 26.
  if (group.scale) {
    if (!transform.empty()) transform += " ";
    transform += "scale(" + format_number(group.scale->first) + "," +
                 format_number(group.scale->second) + ")";
  }
  if (!transform.empty()) g.set("transform", transform);
  // Set on the same element as the transform, so the clip rectangle is measured in the group's own
  // coordinates.
  if (group.clip_rect) g.set("clip-path", "url(#" + clip_path_id(svg, group) + ")");
  for (const auto& child : group.children) append(svg, g, child);
  return g;
}

// Picks the conversion by element type at compile time. A new alternative in TwoElement needs its
// own branch here; without one it would still compile but draw nothing.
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
            // Turns about the centre: x = 10 and width = 20 put the pivot at x = 20.
            r.set("transform", "rotate(" + format_number(*e.rotation * kDegreesPerRadian) + "," +
                                   format_number(e.x + e.width * 0.5) + "," +
                                   format_number(e.y + e.height * 0.5) + ")");
          }
          add(svg, parent, std::move(r));
        } else if constexpr (std::is_same_v<T, TwoCircle>) {
          SvgElement c("circle");
          c.set("cx", format_number(e.cx)).set("cy", format_number(e.cy));
          c.set("r", format_number(e.r)).set("opacity", format_number(e.opacity));
          add_paint(c, e.fill, e.fill_opacity, e.stroke, e.stroke_width, e.stroke_opacity);
          add(svg, parent, std::move(c));
        } else if constexpr (std::is_same_v<T, TwoLine>) {
          SvgElement l("line");
          l.set("x1", format_number(e.x1)).set("y1", format_number(e.y1));
          l.set("x2", format_number(e.x2)).set("y2", format_number(e.y2));
          l.set("opacity", format_number(e.opacity));
          // A line has no separate stroke opacity to write, as its opacity already includes it.
          if (e.stroke) {
            l.set("stroke-width", format_number(e.stroke_width));
            l.set("stroke", e.stroke->to_string());
          }
          add(svg, parent, std::move(l));
        } else if constexpr (std::is_same_v<T, TwoPath>) {
          SvgElement p("path");
          p.set("opacity", format_number(e.opacity)).set("d", e.d);
          if (e.fill) {
            p.set("fill", e.fill->to_string());
            if (e.fill_opacity < 1) p.set("fill-opacity", format_number(e.fill_opacity));
          } else {
            // SVG fills a path with black when no fill is given, so an unfilled path has to say
            // so.
            p.set("fill", "none");
          }
          if (e.stroke) {
            p.set("stroke-width", format_number(e.stroke_width));
            p.set("stroke", e.stroke->to_string());
            if (e.stroke_opacity < 1) p.set("stroke-opacity", format_number(e.stroke_opacity));
            // Join and cap shape only the stroke, so they are left out when there is none.
            if (e.stroke_linejoin) p.set("stroke-linejoin", *e.stroke_linejoin);
            if (e.stroke_linecap) p.set("stroke-linecap", *e.stroke_linecap);
          }
          add(svg, parent, std::move(p));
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
            // The pivot is the text's own position, not the middle of its box.
            t.set("transform", "rotate(" + format_number(*e.rotation) + " " + format_number(e.x) +
                                   " " + format_number(e.y) + ")");
          }
          // Stored raw; escaping happens once, when the text is written. Escaping here as well
          // would show the entities to the reader.
          t.children.emplace_back(e.text);
          add(svg, parent, std::move(t));
        } else if constexpr (std::is_same_v<T, TwoGroup>) {
          SvgElement g = convert_group(svg, e);
          // The children were counted as they were added inside convert_group, and tree_bytes
          // leaves element children out, so nothing is counted twice.
          svg.count(tree_bytes(g));
          ++svg.elements;
          parent.children.emplace_back(std::move(g));
        } else if constexpr (std::is_same_v<T, TwoImage>) {
          SvgElement i("image");
          i.set("x", format_number(e.x)).set("y", format_number(e.y));
          i.set("width", format_number(e.width)).set("height", format_number(e.height));
          i.set("href", e.href).set("opacity", format_number(e.opacity));
          if (e.pixelated) i.set("style", "image-rendering: pixelated");
          add(svg, parent, std::move(i));
        }
      },
      element);
}

// Every text and attribute value passes here, so this is the one place that makes a value
// something XML can hold.
void escape_into(std::string& out, std::string_view raw, bool attribute) {
  // Declared outside the condition because the view `text` points into it for the whole loop. Text
  // that is already plain is read in place without a copy.
  std::string replaced;
  std::string_view text = raw;
  if (!xml_plain(raw)) text = replaced = xml_text(raw);
  // Going byte by byte is enough for UTF-8: the escaped characters are ASCII, and the bytes of
  // longer characters never equal them.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Quotes matter only inside attribute values, which write_into puts in double quotes.
      case '"': if (attribute) out += "&quot;"; else out += c; break;
      case '\'': if (attribute) out += "&apos;"; else out += c; break;
      default: out += c;
    }
  }
}

// The text being written, checked against what the bound leaves it after each element.
struct Writer {
  std::string out;
  SvgContext* svg = nullptr;  // none: no bound (an element written on its own)
  // How much of `out` is already counted, so each check adds only the growth: going from 100 to
  // 250 characters counts 2 * 150 = 300 bytes.
  std::uint64_t written = 0;

  void check() {
    if (svg && out.size() > written) {
      // The text is held twice (here and in the caller's copy).
      svg->count(2 * (out.size() - written));
      written = out.size();
    }
  }
};

// Writes one element and, recursively, its children in order. The newlines go around child
// elements only, never around text, where added whitespace could show in the drawing.
void write_into(Writer& w, const SvgElement& e) {
  std::string& out = w.out;
  out += '<';
  out += e.name;
  for (const auto& [key, value] : e.attributes) {
    out += ' ';
    out += key;
    out += "=\"";
    escape_into(out, value, true);
    out += '"';
  }
  // Leaving here for a childless element also makes children.back() valid further down.
  if (e.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const auto& child : e.children) {
    if (const auto* element = std::get_if<SvgElement>(&child)) {
      out += '\n';
      write_into(w, *element);
      // Checking after each child element stops an oversized text near the bound instead of after
      // all of it is built.
      w.check();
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

// Moves the content nodes from index `first` to the end into one new group, clipped to the union
// of the rectangles. With five nodes and first = 2, nodes 2 to 4 move and three nodes remain, the
// group being the last. An index past the end is cut to the size and gives an empty group. An
// empty list of rectangles hides everything moved, since an empty clip path shows nothing.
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
  // The moved-from nodes must go before the group is appended, so that it takes their place in the
  // paint order.
  nodes.erase(from, nodes.end());
  nodes.emplace_back(std::move(g));
}

// Gives the length `value` would have as a written attribute, without the quotes around it, using
// the same escape_into as the writer so that the two agree.
std::uint64_t escaped_attribute_size(std::string_view value) {
  std::string out;
  std::uint64_t size = 0;
  // Escaped a piece at a time, so that measuring a long value never holds all of its escaped text.
  constexpr std::size_t kPiece = 1 << 16;
  for (std::size_t at = 0; at < value.size();) {
    // In UTF-8 text the end steps back off continuation bytes, so no character is split between
    // pieces. A three-byte character starting at 65535 would be cut at 65536; the piece then ends
    // at 65535 and the next one starts with the whole character.
    std::size_t end = std::min(value.size(), at + kPiece);
    while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    out.clear();
    escape_into(out, value.substr(at, end - at), true);
    size += out.size();
    at = end;
  }
  return size;
}

// Gives the shortest decimal that reads back as the same double, never with an exponent: 0.1 stays
// 0.1. Values that are not finite get fixed words first.
std::string format_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Room for the longest fixed form: the largest double has 309 digits before the point, and the
  // tiniest ones need a little over 320 characters.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

SvgContext::SvgContext(double width, double height) : document("svg"), content("g") {
  // The namespace is set on the document only, so a fragment written without the document does not
  // carry it.
  document.set("xmlns", "http://www.w3.org/2000/svg");
  document.set("width", format_number(width)).set("height", format_number(height));
  content.set("width", format_number(width)).set("height", format_number(height));
}

// Keeps the order given, which is the paint order: later elements cover earlier ones. Repeated
// calls add to the same content.
void update_svg(SvgContext& svg, const std::vector<TwoElement>& elements) {
  for (const auto& e : elements) append(svg, svg.content, e);
}

std::string write_svg(const SvgElement& element) {
  // No context is attached, so nothing is counted and no bound applies.
  Writer w;
  write_into(w, element);
  return std::move(w.out);
}

void SvgContext::count(std::uint64_t bytes) {
  // Saturates because a wrapped sum would look small and pass the test. The total only grows here,
  // and reaching the bound exactly is still allowed.
  held_bytes = bounds::saturating_add(held_bytes, bytes);
  const std::uint64_t bound = bounds::max_svg_bytes();
  if (held_bytes <= bound) return;
  throw Failure(shading_text::cat(drawing, ": the SVG comes to more than the ", bound,
                                  " bytes one call's SVG may hold, at ", elements, " elements and ", held_bytes,
                                  " bytes held"));
}

std::string assemble_svg(SvgContext& svg, bool include_document) {
  SvgElement node = std::move(svg.content);
  // With clip paths, the result is a group holding the definitions first and the content second;
  // without them, it is the content group alone.
  if (!svg.clip_paths.empty()) {
    SvgElement defs("defs");
    for (auto& c : svg.clip_paths) defs.children.emplace_back(std::move(c));
    SvgElement wrapper("g");
    wrapper.children.emplace_back(std::move(defs));
    wrapper.children.emplace_back(std::move(node));
    node = std::move(wrapper);
  }
  // Set before any text is counted, so a failure from here on names the writing step and not the
  // last drawing.
  svg.drawing = "writing the SVG text";
  // The text is counted on top of what the tree already added to held_bytes.
  Writer w{{}, &svg, 0};
  if (!include_document) {
    write_into(w, node);
  } else {
    SvgElement doc = std::move(svg.document);
    doc.children.emplace_back(std::move(node));
    write_into(w, doc);
  }
  // The checks inside write_into follow child elements, so the text after the last of them, such
  // as the root's closing tag, is counted here.
  w.check();
  return std::move(w.out);
}

}  // namespace vorla::two
