/*
 * Compresses 16-bit units with a dictionary that grows as the input is read, so no table is stored
 * in the output. The compressor extends the current sequence while the dictionary knows it, then
 * writes its code through a bit writer that packs codes of growing width into 16-bit units. Two
 * helpers stand on either side: one makes the input units from UTF-8, the other lays units out as
 * bytes.
 */
#include "platform/codec/lzstring.hpp"

#include "platform/codec/utf8.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vorla::codec {
namespace {

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint16_t>& out) : out_(out) {}
  // n bits of v, lowest bit first, filling each unit from its high end.
  void write(int n, std::uint32_t v) {
    for (int i = 0; i < n; ++i) {
      unit_ = static_cast<std::uint16_t>((unit_ << 1) | (v & 1));
      v >>= 1;
      if (position_ == 15) {
        out_.push_back(unit_);
        unit_ = 0;
        position_ = 0;
      } else {
        ++position_;
      }
    }
  }
  void finish() {
    // The last unit is padded with zeros; one more unit follows even when it was empty.
    out_.push_back(static_cast<std::uint16_t>(unit_ << (16 - position_)));
  }

 private:
  std::vector<std::uint16_t>& out_;
  std::uint16_t unit_ = 0;
  // Bits already held in unit_, 0 to 15; the sixteenth flushes it.
  int position_ = 0;
};

using Sequence = std::u16string;

}  // namespace

std::vector<std::uint16_t> lzstring_compress16(const std::vector<std::uint16_t>& units) {
  std::vector<std::uint16_t> out;
  BitWriter bits(out);
  std::unordered_map<Sequence, std::uint32_t> dictionary;
  std::unordered_set<char16_t> to_announce;
  Sequence w;
  // Codes 0 and 1 announce a new character of 8 or 16 bits and 2 ends the stream, so entries start
  // at 3.
  std::uint32_t enlarge_in = 2, dict_size = 3;
  int num_bits = 2;

  auto shrink_enlarge = [&] {
    if (--enlarge_in == 0) {
      enlarge_in = 1u << num_bits;
      ++num_bits;
    }
  };
  auto emit = [&](const Sequence& seq) {
    // A character's first use is written out in full instead of by its code, and counts twice
    // towards widening: starting from 2 bits, one such emit already moves the width to 3.
    if (seq.size() == 1 && to_announce.contains(seq[0])) {
      char16_t c = seq[0];
      if (c < 256) {
        bits.write(num_bits, 0);
        bits.write(8, c);
      } else {
        bits.write(num_bits, 1);
        bits.write(16, c);
      }
      shrink_enlarge();
      to_announce.erase(c);
    } else {
      bits.write(num_bits, dictionary.at(seq));
    }
    shrink_enlarge();
  };

  for (std::uint16_t u : units) {
    char16_t c = static_cast<char16_t>(u);
    Sequence single(1, c);
    if (!dictionary.contains(single)) {
      dictionary.emplace(single, dict_size++);
      to_announce.insert(c);
    }
    Sequence wc = w + c;
    // The first unit always lands here, since w is empty and wc is the entry just added; emit
    // therefore never gets an empty sequence.
    if (dictionary.contains(wc)) {
      w = std::move(wc);
    } else {
      emit(w);
      dictionary.emplace(std::move(wc), dict_size++);
      w = std::move(single);
    }
  }
  // Empty input skips this and yields only the end code, the single unit 0x4000.
  if (!w.empty()) emit(w);
  bits.write(num_bits, 2);
  bits.finish();
  return out;
}

std::vector<std::uint16_t> utf8_to_utf16(std::string_view s) {
  std::vector<std::uint16_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = next_code_point(s, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, giving 0xD83D and 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  return out;
}

void append_units_big_endian(const std::vector<std::uint16_t>& units, std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + units.size() * 2);
  for (auto u : units) {
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
  }
}

}  // namespace vorla::codec
