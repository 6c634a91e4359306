/*
 * Turns axis texts such as "TCZYX" into checked axis orders, and names of space units into factors
 * to metres. `try_from` and `create` apply the same rules through the same helpers, but the first
 * returns the broken rule as text and the second throws it. Both must finish their checks before
 * calling the private constructor, which checks nothing. The unit functions share tables indexed
 * by the enum's number, so a unit's name, coefficient and exponent must stand at the same index.
 */
#include "zarr/layers/ome_zarr_utils.hpp"

#include "platform/failure.hpp"

namespace vorla {

// ---- Axes ----------------------------------------------------------------------------------------

char ome_dim_letter(OmeDim dim) {
  switch (dim) {
    case OmeDim::T: return 'T';
    case OmeDim::Z: return 'Z';
    case OmeDim::C: return 'C';
    case OmeDim::Y: return 'Y';
    case OmeDim::X: return 'X';
  }
  // Reached only by a value cast from outside the five enumerators.
  return '?';
}

namespace {

std::optional<OmeDim> dim_of_ascii(char c) {
  switch (c) {
    case 'T': case 't': return OmeDim::T;
    case 'Z': case 'z': return OmeDim::Z;
    case 'C': case 'c': return OmeDim::C;
    case 'Y': case 'y': return OmeDim::Y;
    case 'X': case 'x': return OmeDim::X;
    default: return std::nullopt;
  }
}

// The byte length of the UTF-8 sequence that starts with `lead`, 1 for a byte that starts none
// (the texts come from parsed JSON, which is valid UTF-8, but nothing here relies on it).
std::size_t utf8_length(unsigned char lead) {
  // Bytes above 0xF4, continuation bytes (0x80 to 0xBF) and 0xC0 or 0xC1 start no valid sequence,
  // so each counts as one byte and the caller's loop still advances.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

std::string duplicate_message(OmeDim dim) {
  return std::string("Duplicate dimension '") + ome_dim_letter(dim) + "'";
}

// The earliest axis that occurs again later in the list.
std::optional<OmeDim> first_repeated(const std::vector<OmeDim>& dims) {
  // For X, Y, Y, X the answer is X: the outer loop fixes the first entry and finds its match at
  // the far end before Y is tried.
  for (std::size_t i = 0; i < dims.size(); ++i)
    for (std::size_t j = i + 1; j < dims.size(); ++j)
      if (dims[i] == dims[j]) return dims[i];
  return std::nullopt;
}

bool holds(const std::vector<OmeDim>& dims, OmeDim dim) {
  for (OmeDim d : dims)
    if (d == dim) return true;
  return false;
}

}  // namespace

OmeDimensionOrderParsed OmeDimensionOrder::try_from(std::string_view text) {
  std::vector<OmeDim> dims;
  for (std::size_t i = 0; i < text.size();) {
    // A sequence cut off by the end of the text is clipped to the bytes that are left, so the
    // error quotes just those.
    const std::size_t len = std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
    const std::optional<OmeDim> dim = len == 1 ? dim_of_ascii(text[i]) : std::nullopt;
    if (!dim) {
      return {std::nullopt, "Invalid dimension character '" + std::string(text.substr(i, len)) + "'"};
    }
    dims.push_back(*dim);
    i += len;
  }
  // Counted after the whole text is read, so an invalid character anywhere is reported first.
  // "TCZYXX" fails here with 6, not as a duplicate X.
  if (dims.size() > 5) return {std::nullopt, "Too many dimensions: " + std::to_string(dims.size())};
  if (const auto repeated = first_repeated(dims)) return {std::nullopt, duplicate_message(*repeated)};
  // An empty text gets this far and is reported as lacking X. `x_position` and `y_position`
  // dereference their lookup unchecked, relying on these two tests.
  if (!holds(dims, OmeDim::X)) return {std::nullopt, "OmeDimensionOrder must contain X"};
  if (!holds(dims, OmeDim::Y)) return {std::nullopt, "OmeDimensionOrder must contain Y"};
  return {OmeDimensionOrder(std::move(dims)), {}};
}

OmeDimensionOrder OmeDimensionOrder::create(std::vector<OmeDim> dims) {
  if (dims.size() > 5) throw Failure("OmeDimensionOrder cannot have more than 5 dimensions");
  if (const auto repeated = first_repeated(dims)) throw Failure(duplicate_message(*repeated));
  if (!holds(dims, OmeDim::X)) throw Failure("OmeDimensionOrder must contain X");
  if (!holds(dims, OmeDim::Y)) throw Failure("OmeDimensionOrder must contain Y");
  return OmeDimensionOrder(std::move(dims));
}

std::optional<std::size_t> OmeDimensionOrder::position(OmeDim dim) const {
  for (std::size_t i = 0; i < dims_.size(); ++i)
    if (dims_[i] == dim) return i;
  return std::nullopt;
}

// Letters come out in upper case, so an order read from "yx" is written "YX".
std::string OmeDimensionOrder::to_string() const {
  std::string out;
  for (OmeDim d : dims_) out += ome_dim_letter(d);
  return out;
}

// ---- Space units ---------------------------------------------------------------------------------

const std::array<std::string_view, kAxisUnitSpaceCount> kAxisUnitSpaceNames = {
    "angstrom",   "attometer",  "centimeter", "decimeter", "exameter",   "femtometer", "foot",
    "gigameter",  "hectometer", "inch",       "kilometer", "megameter",  "meter",      "micrometer",
    "mile",       "millimeter", "nanometer",  "parsec",    "petameter",  "picometer",  "terameter",
    "yard",       "yoctometer", "yottameter", "zeptometer", "zettameter",
};

namespace {
// Parallel tables by unit number. The parsec is 3.0857e16 m, five significant digits, and stays
// so: pixel sizes in metres must not change with a more precise constant.
constexpr std::array<double, kAxisUnitSpaceCount> kCoefficients = {
    1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 3.048, 1.0, 1.0, 2.54, 1.0, 1.0, 1.0,
    1.0, 1.609344, 1.0, 1.0, 3.0857, 1.0, 1.0, 1.0, 9.144, 1.0, 1.0, 1.0, 1.0,
};
// Powers of ten that go with `kCoefficients`: a foot, number 6, is 3.048 x 10^-1 = 0.3048 m.
constexpr std::array<std::int32_t, kAxisUnitSpaceCount> kExponents = {
    -10, -18, -2, -1, 18, -15, -1, 9, 2, -2, 3, 6, 0, -6, 3, -3, -9, 16, 15, -12, 12, -1, -24, 24, -21, 21,
};
}  // namespace

std::optional<AxisUnitSpace> axis_unit_space_from_name(std::string_view name) {
  // The index found becomes the enum value, so the names must keep the enum's order. The match is
  // exact: "meter" gives 12, "Meter" gives nothing.
  for (std::size_t i = 0; i < kAxisUnitSpaceNames.size(); ++i)
    if (kAxisUnitSpaceNames[i] == name) return static_cast<AxisUnitSpace>(i);
  return std::nullopt;
}

std::pair<double, std::int32_t> axis_unit_space_to_coefficient_and_exponent(AxisUnitSpace unit) {
  const auto i = static_cast<std::size_t>(unit);
  // `at` throws `std::out_of_range` for a number past the tables' end.
  return {kCoefficients.at(i), kExponents.at(i)};
}

// ---- Channel records -----------------------------------------------------------------------------

ChannelSettings to_bitmap_channel_settings(const OmeZarrChannelSetting& setting) {
  // `c_index` is dropped because it selects the plane to load, not how that plane is drawn.
  return ChannelSettings{setting.window, setting.color};
}

}  // namespace vorla
