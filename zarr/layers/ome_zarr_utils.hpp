#pragma once
// The vocabulary every OME-Zarr layer shares: the axes of an array (`OmeDim`, `OmeDimensionOrder`),
// the factor of an OME-NGFF space unit to metres, and the per-channel records of the image and
// label-mask layers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/layers/bitmap_layer.hpp"
#include "core/layers/bitmask_layer.hpp"
#include "core/memo_key.hpp"
#include "platform/read/read.hpp"

namespace vorla {

// ---- Axes ----------------------------------------------------------------------------------------

enum class OmeDim : std::uint8_t { T, Z, C, Y, X };

// "T", "Z", "C", "Y" or "X".
char ome_dim_letter(OmeDim dim);

// The axis of one character, in either case; else the text "Invalid dimension character '{}'"
// naming the whole (UTF-8) character.
struct OmeDimFromChar {
  std::optional<OmeDim> dim;
  std::string error;
};

struct OmeDimensionOrderParsed;

// The axes of one array, outermost first: the entry at position i is the axis of dimension i of
// the array's shape. Always two to five distinct axes, X and Y among them.
class OmeDimensionOrder {
 public:
  // The default order of the single-scale layers: [Y, X].
  OmeDimensionOrder() : dims_{OmeDim::Y, OmeDim::X} {}

  // An order, or the first broken rule as its error text: an invalid character, more than five
  // axes, a repeated axis (the earliest one that recurs), no X, no Y.
  static OmeDimensionOrderParsed try_from(std::string_view text);

  // For orders built in code: the same rules, each ending the call with its message.
  static OmeDimensionOrder create(std::vector<OmeDim> dims);

  const std::vector<OmeDim>& dims() const { return dims_; }
  std::size_t size() const { return dims_.size(); }
  // The position of `dim`, when the order holds it.
  std::optional<std::size_t> position(OmeDim dim) const;
  // Y and X are always present.
  std::size_t y_position() const { return *position(OmeDim::Y); }
  std::size_t x_position() const { return *position(OmeDim::X); }
  // The letters, outermost first ("TCZYX").
  std::string to_string() const;

  bool operator==(const OmeDimensionOrder&) const = default;

 private:
  explicit OmeDimensionOrder(std::vector<OmeDim> dims) : dims_(std::move(dims)) {}
  std::vector<OmeDim> dims_;
};

struct OmeDimensionOrderParsed {
  std::optional<OmeDimensionOrder> order;
  std::string error;
};

}  // namespace vorla

// An order in memo keys: its axes, outermost first.
template <>
struct vorla::memo::KeyForm<vorla::OmeDimensionOrder> {
  static void write(KeyWriter& w, const OmeDimensionOrder& order) { memo::write(w, order.dims()); }
};

namespace vorla {

// ---- Space units ---------------------------------------------------------------------------------

// The 26 OME-NGFF units of a "space" axis, numbered in alphabetical order of their names.
enum class AxisUnitSpace : std::uint8_t {
  Angstrom, Attometer, Centimeter, Decimeter, Exameter, Femtometer, Foot, Gigameter, Hectometer,
  Inch, Kilometer, Megameter, Meter, Micrometer, Mile, Millimeter, Nanometer, Parsec, Petameter,
  Picometer, Terameter, Yard, Yoctometer, Yottameter, Zeptometer, Zettameter,
};
inline constexpr std::size_t kAxisUnitSpaceCount = 26;

// The OME-NGFF names ("angstrom", ..., "zettameter"), by unit number.
extern const std::array<std::string_view, kAxisUnitSpaceCount> kAxisUnitSpaceNames;
std::optional<AxisUnitSpace> axis_unit_space_from_name(std::string_view name);

// One unit in metres as coefficient x 10^exponent.
std::pair<double, std::int32_t> axis_unit_space_to_coefficient_and_exponent(AxisUnitSpace unit);

// ---- Channel records -----------------------------------------------------------------------------

// One image channel: which plane of the C axis, and how the image layer draws it.
struct OmeZarrChannelSetting {
  std::uint32_t c_index = 0;
  read::Tuple<float, 2> window{};  // (min, max)
  read::Tuple<float, 3> color{};   // (r, g, b), 0 to 1
};
constexpr auto describe(read::Tag<OmeZarrChannelSetting>) {
  using S = OmeZarrChannelSetting;
  return read::record<S>("OmeZarrChannelSetting", read::required("c_index", &S::c_index),
                         read::required("window", &S::window), read::required("color", &S::color));
}
ChannelSettings to_bitmap_channel_settings(const OmeZarrChannelSetting& setting);

// One label-mask channel: which plane of the C axis, and the mask layer's own channel record (its
// keys, their order after `c_index`, and its defaults).
struct OmeZarrBitmaskChannelSetting : BitmaskChannelSettings {
  std::uint32_t c_index = 0;
};
constexpr auto describe(read::Tag<OmeZarrBitmaskChannelSetting>) {
  using S = OmeZarrBitmaskChannelSetting;
  return bitmask_channel_record<S>("OmeZarrBitmaskChannelSetting", read::required("c_index", &S::c_index));
}
// Every field but `c_index`; modes and criteria share their value columns.
inline BitmaskChannelSettings to_bitmask_channel_settings(const OmeZarrBitmaskChannelSetting& setting) {
  return setting;
}

}  // namespace vorla

// An order is written as one text of axis letters ("TCZYX", "yx"); a text that breaks a rule fails
// the reading with exactly the rule's error text.
template <>
struct vorla::read::Reader<vorla::OmeDimensionOrder> {
  template <class N>
  static OmeDimensionOrder read(const N& node) {
    const std::string text = read_node<std::string>(node);
    OmeDimensionOrderParsed parsed = OmeDimensionOrder::try_from(text);
    if (!parsed.order) throw Error::message(std::move(parsed.error));
    return std::move(*parsed.order);
  }
};
