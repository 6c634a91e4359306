#pragma once
// What the text tests share: a host font store that records its calls and answers as told, the
// bytes of a built-in face to serve from it, and one worker thread so that every prepare of a
// test meets the same per-thread caches.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/layers/text_font.hpp"
#include "core/zarr.hpp"
#include "tests/cpp/task_test_support.hpp"

namespace vorla::test {

inline const bool kTextTestsOnOneWorker = [] {
  return ::setenv("VORLA_WORKER_THREADS", "1", 1) == 0;
}();

class FakeFontHost final : public HostStoreFunctions {
 public:
  ZarrPeekResult status = ZarrPeekResult::Ready;
  std::optional<zarr::Bytes> answer;  // nothing: the fetch answers None
  std::chrono::milliseconds delay{0};
  std::vector<std::string> calls;     // "status {store} {key}", "get {store} {key}"

  async::Task<ZarrPeekResult> get_status(const std::string& store, const std::string& key) override {
    calls.push_back("status " + store + " " + key);
    co_return status;
  }
  async::Task<zarr::MaybeBytes> get(const std::string& store, const std::string& key) override {
    calls.push_back("get " + store + " " + key);
    if (delay.count() > 0) co_await async::sleep_for(delay);
    co_return answer;
  }
  async::Task<ZarrPeekResult> range_from_offset_status(const std::string&, const std::string&,
                                                       std::uint64_t, std::uint64_t) override {
    throw std::logic_error("fonts are fetched whole");
  }
  async::Task<ZarrPeekResult> range_from_end_status(const std::string&, const std::string&,
                                                    std::uint64_t) override {
    throw std::logic_error("fonts are fetched whole");
  }
  async::Task<zarr::MaybeBytes> range_from_offset(const std::string&, const std::string&,
                                                  std::uint64_t, std::uint64_t) override {
    throw std::logic_error("fonts are fetched whole");
  }
  async::Task<zarr::MaybeBytes> range_from_end(const std::string&, const std::string&,
                                               std::uint64_t) override {
    throw std::logic_error("fonts are fetched whole");
  }
};

inline std::shared_ptr<FakeFontHost> install_font_host() {
  auto host = std::make_shared<FakeFontHost>();
  set_host_store_functions(host);
  return host;
}

// A copy of a built-in face's file, as a host would serve it.
inline zarr::Bytes builtin_bytes(const std::string& family,
                                 FontWeight weight = FontWeight::Normal) {
  const auto face = text::builtin_face(family, FontStyle::Normal, weight);
  if (!face) throw std::logic_error("not a built-in family");
  return std::make_shared<const std::vector<std::uint8_t>>(face->data.begin(), face->data.end());
}

}  // namespace vorla::test
