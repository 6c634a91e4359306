#pragma once
// The OME-NGFF version 0.5 metadata of an image group: the object under the group attribute
// "ome", as far as a reader of multiscale images needs it (axes, datasets and their coordinate
// transformations). Keys that are not listed here ("omero", "labels", a multiscale's "metadata",
// ...) are skipped unread, so stores that carry more than images still read.
//
// Only version 0.5 is accepted: earlier versions keep their metadata directly in the group
// attributes and are refused by the caller before this reader is reached; a later "version" text
// is refused here rather than read with rules it may not follow.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorla::ngff {

using Json = nlohmann::ordered_json;

struct Axis {
  std::string name;
  std::optional<std::string> type;  // "space", "time", "channel" or a custom text
  std::optional<std::string> unit;  // as written; what a unit means is the caller's concern
};

// One entry of a "coordinateTransformations" list. Scale and translation carry their factors
// inline or name an array that holds them ("path"); identity carries nothing.
struct CoordinateTransformation {
  enum class Kind { Identity, Scale, Translation };

  Kind kind = Kind::Identity;
  std::optional<std::vector<float>> values;
  std::optional<std::string> path;
};

struct Dataset {
  std::string path;
  std::vector<CoordinateTransformation> coordinate_transformations;
};

struct Multiscale {
  std::optional<std::string> name;
  std::vector<Axis> axes;
  std::vector<Dataset> datasets;
  std::vector<CoordinateTransformation> coordinate_transformations;  // of the whole multiscale
};

struct OmeMetadata {
  std::string version;
  // Absent in groups that hold no image (a plate, a labels group).
  std::optional<std::vector<Multiscale>> multiscales;
};

// Reads the value of the "ome" attribute. Throws `vorla::read::Error` with the reading kit's
// message ("missing field `axes`", "invalid type: ...", ...) when the value does not have the
// 0.5 form.
OmeMetadata read_ome_metadata(const Json& ome);

}  // namespace vorla::ngff
