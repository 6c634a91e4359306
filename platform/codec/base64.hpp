#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4), as "data:" URIs use it.
#include <cstdint>
#include <span>
#include <string>

namespace vorla::codec {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace vorla::codec
