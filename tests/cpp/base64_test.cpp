#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codec/base64.hpp"

using vorla::codec::base64_encode;

TEST(Base64, StandardAlphabetAndPadding) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  auto bytes = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const std::vector<Case> cases = {
      // The test vectors of RFC 4648: no padding, two "=", one "=".
      {bytes(""), ""},
      {bytes("f"), "Zg=="},
      {bytes("fo"), "Zm8="},
      {bytes("foo"), "Zm9v"},
      {bytes("foob"), "Zm9vYg=="},
      {bytes("fooba"), "Zm9vYmE="},
      {bytes("foobar"), "Zm9vYmFy"},
      // The last two letters of the standard alphabet (not the URL-safe "-" and "_").
      {{0xfb, 0xff, 0xbf}, "+/+/"},
      {{0x00, 0x00, 0x00, 0xff}, "AAAA/w=="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
}
