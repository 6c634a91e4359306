#include "platform/zarr/document.hpp"

#include "platform/bounds.hpp"
#include "platform/zarr/error.hpp"

namespace vorla::zarr {

namespace {

struct TooDeep {};

}  // namespace

Json parse_document(const Bytes& bytes, const StoreKey& key) {
  // The parser itself keeps its levels on the heap; the callback sees each container open at the
  // depth of its parent.
  auto depth_check = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<std::uint64_t>(depth) >= bounds::kMaxNesting)
      throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(bytes->begin(), bytes->end(), depth_check);
  } catch (const TooDeep&) {
    throw Error::open("metadata at " + bounds::quoted(key) + " nests deeper than " +
                      std::to_string(bounds::kMaxNesting) + " levels");
  } catch (const nlohmann::json::exception& e) {
    throw Error::open("metadata at " + bounds::quoted(key) + " is not valid JSON: " + e.what());
  }
}

}  // namespace vorla::zarr
