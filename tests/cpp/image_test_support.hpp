#pragma once
// What the image layer tests share: data columns, and the PNG inside an SVG image element decoded
// again into pixels.
#include <png.h>

#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cpp/layer_test_support.hpp"

namespace vorla::test {

inline json column(const char* dtype, json values) {
  return {{"dtype", dtype}, {"values", std::move(values)}};
}

inline std::vector<std::uint8_t> base64_decode(const std::string& text) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    if (ch == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(ch));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

// The pixels of a "data:image/png;base64," URI, RGBA rows from the top.
inline Image decode_data_uri(const std::string& uri) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(uri.rfind(prefix, 0), 0u) << uri;
  const std::vector<std::uint8_t> png = base64_decode(uri.substr(prefix.size()));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0);
  image.format = PNG_FORMAT_RGBA;
  Image out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  EXPECT_NE(png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr), 0);
  return out;
}

// The SVG text with every href replaced by "HREF", and the hrefs themselves.
inline std::pair<std::string, std::vector<std::string>> split_hrefs(const std::string& text) {
  static const std::regex href("href=\"([^\"]*)\"");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), href); it != std::sregex_iterator();
       ++it)
    found.push_back((*it)[1]);
  return {std::regex_replace(text, href, "href=\"HREF\""), found};
}

}  // namespace vorla::test
