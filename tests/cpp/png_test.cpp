// The PNG encoder, checked by decoding its output with libpng's own reader.
#include <gtest/gtest.h>

#include <png.h>

#include <string>
#include <vector>

#include "platform/codec/png.hpp"

using vorla::codec::encode_png_rgba8;
using vorla::codec::PngError;

namespace {

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Decoded decode(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0) << image.message;
  image.format = PNG_FORMAT_RGBA;
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  EXPECT_NE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr), 0)
      << image.message;
  return out;
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

TEST(Png, RoundTripKeepsEveryByteAndTheHeaderSaysRgba8) {
  // Three columns, two rows, every pixel different, alpha included (rows are not mirrored).
  const std::vector<std::uint8_t> pixels = {
      255, 0,   0,   255, 0,   255, 0,   128, 0,   0,   255, 0,
      1,   2,   3,   4,   250, 251, 252, 253, 17,  34,  51,  255,
  };
  const std::vector<std::uint8_t> png = encode_png_rgba8(pixels, 3, 2);
  const Decoded d = decode(png);
  EXPECT_EQ(d.width, 3u);
  EXPECT_EQ(d.height, 2u);
  EXPECT_EQ(d.rgba, pixels);
  // IHDR right after the signature: width, height, bit depth 8, colour type 6 (RGBA),
  // compression 0, filter 0, interlace 0.
  ASSERT_GT(png.size(), 29u);
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(be32(png, 16), 3u);
  EXPECT_EQ(be32(png, 20), 2u);
  EXPECT_EQ(std::vector<int>(png.begin() + 24, png.begin() + 29), (std::vector<int>{8, 6, 0, 0, 0}));
}

TEST(Png, LargerImagesAndWidthsPastLibpngsReaderLimit) {
  // A gradient large enough for compression and row filters to matter.
  const std::uint32_t w = 97, h = 61;
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
  EXPECT_EQ(decode(encode_png_rgba8(pixels, w, h)).rgba, pixels);

  // PNG allows sides up to 2^31 - 1; libpng's default guard of 1,000,000 is for readers.
  const std::uint32_t wide = 1'000'001;
  const std::vector<std::uint8_t> strip(std::size_t{wide} * 4, 9);
  const std::vector<std::uint8_t> png = encode_png_rgba8(strip, wide, 1);
  EXPECT_EQ(be32(png, 16), wide);
}

TEST(Png, RefusalsCarryLibpngsReason) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::size_t bytes;
    const char* part;
  };
  const std::vector<Case> cases = {
      {"zero width", 0, 3, 0, "Image width is zero"},
      {"zero height", 3, 0, 0, "Image height is zero"},
      {"short buffer", 2, 2, 15, "pixel buffer smaller than the image"},
      {"long buffer", 2, 2, 17, "pixel buffer larger than the image"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> pixels(c.bytes, 0);
    try {
      encode_png_rgba8(pixels, c.width, c.height);
      ADD_FAILURE() << c.name << ": encoded";
    } catch (const PngError& e) {
      EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << c.name << ": " << e.what();
    }
  }
}
