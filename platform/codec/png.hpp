#pragma once
// PNG encoding over libpng: 8-bit RGBA images, non-interlaced, libpng's default compression and
// row filters.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace vorla::codec {

// libpng's own account of why an image could not be encoded.
class PngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `pixels` holds `height` rows of `width` pixels (R, G, B, A), top row first. Throws PngError when
// libpng refuses the image (a zero width or height, say) or the buffer does not match the size.
std::vector<std::uint8_t> encode_png_rgba8(std::span<const std::uint8_t> pixels,
                                           std::uint32_t width, std::uint32_t height);

}  // namespace vorla::codec
