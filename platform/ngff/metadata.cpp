#include "platform/ngff/metadata.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "platform/read/read.hpp"

namespace vorla::ngff {
namespace {

// The documents as written, read by the kit; turned into the public records below. A
// transformation is tagged by its "type" key inside the same object, which the kit's tagged form
// (a tag key beside a content key) does not express, so its keys are read side by side here.
struct RawTransformation {
  std::string type;
  std::optional<std::vector<float>> scale;
  std::optional<std::vector<float>> translation;
  std::optional<std::string> path;
};

struct RawDataset {
  std::string path;
  std::vector<RawTransformation> coordinate_transformations;
};

struct RawMultiscale {
  std::optional<std::string> name;
  std::vector<Axis> axes;
  std::vector<RawDataset> datasets;
  std::vector<RawTransformation> coordinate_transformations;
};

struct RawOme {
  std::string version;
  std::optional<std::vector<RawMultiscale>> multiscales;
};

}  // namespace

constexpr auto describe(read::Tag<Axis>) {
  return read::record<Axis>("Axis", read::required("name", &Axis::name), read::optional("type", &Axis::type),
                            read::optional("unit", &Axis::unit));
}

namespace {

constexpr auto describe(read::Tag<RawTransformation>) {
  return read::record<RawTransformation>(
      "CoordinateTransformation", read::required("type", &RawTransformation::type),
      read::optional("scale", &RawTransformation::scale),
      read::optional("translation", &RawTransformation::translation),
      read::optional("path", &RawTransformation::path));
}

constexpr auto describe(read::Tag<RawDataset>) {
  return read::record<RawDataset>("Dataset", read::required("path", &RawDataset::path),
                                  read::required("coordinateTransformations",
                                                 &RawDataset::coordinate_transformations));
}

constexpr auto describe(read::Tag<RawMultiscale>) {
  return read::record<RawMultiscale>(
      "Multiscale", read::optional("name", &RawMultiscale::name),
      read::required("axes", &RawMultiscale::axes), read::required("datasets", &RawMultiscale::datasets),
      read::optional("coordinateTransformations", &RawMultiscale::coordinate_transformations));
}

constexpr auto describe(read::Tag<RawOme>) {
  return read::record<RawOme>("OmeMetadata", read::required("version", &RawOme::version),
                              read::optional("multiscales", &RawOme::multiscales));
}

constexpr std::array<std::string_view, 3> kTransformationTypes{"identity", "scale", "translation"};

CoordinateTransformation convert(RawTransformation raw) {
  CoordinateTransformation out;
  out.path = std::move(raw.path);
  if (raw.type == "identity") {
    out.kind = CoordinateTransformation::Kind::Identity;
    return out;
  }
  const bool scale = raw.type == "scale";
  if (!scale && raw.type != "translation") throw read::unknown_variant(raw.type, kTransformationTypes);
  out.kind = scale ? CoordinateTransformation::Kind::Scale : CoordinateTransformation::Kind::Translation;
  out.values = std::move(scale ? raw.scale : raw.translation);
  // Either the factors or the array that holds them: a transformation with neither says nothing.
  if (!out.values && !out.path) throw read::missing_field(scale ? "scale" : "translation");
  return out;
}

std::vector<CoordinateTransformation> convert(std::vector<RawTransformation> raw) {
  std::vector<CoordinateTransformation> out;
  out.reserve(raw.size());
  for (auto& t : raw) out.push_back(convert(std::move(t)));
  return out;
}

OmeMetadata convert(RawOme raw) {
  if (raw.version != "0.5") {
    static constexpr std::array<std::string_view, 1> kVersions{"0.5"};
    throw read::unknown_variant(raw.version, kVersions);
  }
  OmeMetadata out;
  out.version = std::move(raw.version);
  if (raw.multiscales) {
    out.multiscales.emplace();
    for (auto& m : *raw.multiscales) {
      Multiscale ms;
      ms.name = std::move(m.name);
      ms.axes = std::move(m.axes);
      ms.coordinate_transformations = convert(std::move(m.coordinate_transformations));
      for (auto& d : m.datasets)
        ms.datasets.push_back(Dataset{std::move(d.path), convert(std::move(d.coordinate_transformations))});
      out.multiscales->push_back(std::move(ms));
    }
  }
  return out;
}

}  // namespace

OmeMetadata read_ome_metadata(const Json& ome) {
  try {
    // The kit would also read a record from an array of its fields; an attribute is an object.
    if (!ome.is_object()) throw read::invalid_type(read::JsonNode(ome).unexpected(), "struct OmeMetadata");
    return convert(read::from_json<RawOme>(ome));
  } catch (const read::Error& e) {
    throw e.as_json();
  }
}

}  // namespace vorla::ngff
