#include "platform/codec/png.hpp"

#include <png.h>

#include <csetjmp>
#include <new>
#include <string>

namespace vorla::codec {
namespace {

// What the callbacks share with the encoder. libpng reports errors by longjmp, so nothing with a
// destructor may live in the frame that calls setjmp; the output and the messages live here,
// owned by the caller's frame.
struct WriteState {
  std::vector<std::uint8_t>* out;
  std::string error;
  std::string warnings;  // libpng explains an IHDR refusal in warnings before its error
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  try {
    state->error = message;
  } catch (...) {
    // Keep whatever text fits; the jump below must happen regardless.
  }
  png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  try {
    if (!state->warnings.empty()) state->warnings += "; ";
    state->warnings += message;
  } catch (...) {
  }
}

void on_write(png_structp png, png_bytep data, std::size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  bool ok = true;
  try {
    state->out->insert(state->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // No C++ exception may cross libpng's C frames: the failure goes through libpng's own path.
  if (!ok) png_error(png, "out of memory for the encoded image");
}

void on_flush(png_structp) {}

// Returns false with `state.error` set when libpng gives up.
bool write_png(WriteState& state, png_bytepp rows, png_uint_32 width, png_uint_32 height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (png == nullptr) {
    state.error = "cannot create the PNG writer";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    state.error = "cannot create the PNG header";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // libpng's default limits (1,000,000 pixels a side) guard readers; PNG itself allows 2^31 - 1.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_write_fn(png, &state, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> encode_png_rgba8(std::span<const std::uint8_t> pixels,
                                           std::uint32_t width, std::uint32_t height) {
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (height != 0 && row_bytes > pixels.size() / height) {
    throw PngError("pixel buffer smaller than the image");
  }
  if (row_bytes * height != pixels.size()) throw PngError("pixel buffer larger than the image");
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    // libpng's row type is not const, but writing only reads the rows.
    rows[y] = const_cast<png_bytep>(pixels.data() + row_bytes * y);
  }
  std::vector<std::uint8_t> out;
  WriteState state{&out, {}, {}};
  if (!write_png(state, rows.data(), width, height)) {
    std::string message = state.error;
    if (!state.warnings.empty()) message += " (" + state.warnings + ")";
    throw PngError(message);
  }
  return out;
}

}  // namespace vorla::codec
