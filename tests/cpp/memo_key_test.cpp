/*
 * Checks that memo_key gives equal records equal keys and separates records that differ in kind or
 * content. Sample supplies a default record, and the main test edits one fresh copy per case and
 * compares its key with the untouched one. Two small records with the same path then isolate the
 * effect of the kind, and a last one checks that a hashed wrapper is keyed by what it holds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/cache.hpp"
#include "core/memo_key.hpp"

namespace vorla {
namespace {

enum class Mode : std::uint8_t { A, B };

struct Inner {
  std::string name;
  // Absent and 0 have to give different keys, which the "nested optional" case checks.
  std::optional<std::uint64_t> index;
};

// A record of every kind of field the loaders' records hold.
struct Sample {
  // Becomes the first part of the key, ahead of the part that depends on the fields.
  static constexpr std::string_view kMemoKind = "sample";
  std::string path = "a/b";
  std::optional<std::string> description;
  std::vector<std::uint64_t> shape{4, 4};
  std::optional<std::pair<std::uint64_t, std::uint64_t>> slice;
  std::uint32_t channel = 0;
  float threshold = 0.5f;
  Mode mode = Mode::A;
  // Holding the integer 1 must differ from holding the text "1", so the alternative in use counts
  // as well as its value.
  std::variant<std::int64_t, std::string> criterion = std::int64_t{1};
  Inner inner{"x", std::nullopt};
  // Joined together these read "abc", just as {"ab", "c"} and {"abc"} do, so the key has to
  // reflect where each text ends.
  std::vector<std::string> texts{"a", "bc"};
  NumericData column{std::vector<float>{1.0f, 2.0f}};
  // Each Sample allocates its own vector, yet two default ones must have equal keys, so the
  // contents count and not the pointer.
  std::shared_ptr<const std::vector<float>> values = std::make_shared<const std::vector<float>>(3, 0.0f);
};

struct OtherKind {
  static constexpr std::string_view kMemoKind = "other";
  std::string path = "a/b";
};

struct SamePath {
  static constexpr std::string_view kMemoKind = "sample";
  std::string path = "a/b";
};

TEST(MemoKey, EveryFieldChangedAloneChangesTheKey) {
  const MemoKey base = memo_key(Sample{});
  EXPECT_EQ(memo_key(Sample{}), base);
  EXPECT_EQ(base.size(), 2u);
  EXPECT_EQ(base.front(), "sample");
  EXPECT_EQ(base.back().size(), 64u);
  const std::vector<std::pair<const char*, std::function<void(Sample&)>>> changes = {
      {"path", [](Sample& s) { s.path = "a/c"; }},
      {"path joined otherwise", [](Sample& s) { s.path = "a/b/"; }},
      {"description present but empty", [](Sample& s) { s.description = ""; }},
      {"shape reordered", [](Sample& s) { s.shape = {4, 4, 1}; }},
      {"shape emptied", [](Sample& s) { s.shape.clear(); }},
      {"slice", [](Sample& s) { s.slice = std::pair<std::uint64_t, std::uint64_t>{0, 0}; }},
      {"channel", [](Sample& s) { s.channel = 1; }},
      {"threshold by one ulp", [](Sample& s) { s.threshold = std::nextafter(0.5f, 1.0f); }},
      {"mode", [](Sample& s) { s.mode = Mode::B; }},
      {"criterion's alternative", [](Sample& s) { s.criterion = std::string("1"); }},
      {"criterion's value", [](Sample& s) { s.criterion = std::int64_t{2}; }},
      {"nested name", [](Sample& s) { s.inner.name = "y"; }},
      {"nested optional", [](Sample& s) { s.inner.index = 0; }},
      {"texts split otherwise", [](Sample& s) { s.texts = {"ab", "c"}; }},
      {"texts joined", [](Sample& s) { s.texts = {"abc"}; }},
      {"column's values", [](Sample& s) { s.column = NumericData(std::vector<float>{1.0f, 2.5f}); }},
      {"column's type", [](Sample& s) { s.column = NumericData(std::vector<std::int32_t>{1, 2}); }},
      {"column's length", [](Sample& s) { s.column = NumericData(std::vector<float>{1.0f}); }},
      {"shared values", [](Sample& s) { s.values = std::make_shared<const std::vector<float>>(4, 0.0f); }},
      {"shared values absent", [](Sample& s) { s.values = nullptr; }},
  };
  for (const auto& [what, change] : changes) {
    // A new record for each case keeps the edits from adding up, so a difference is due to this
    // one change.
    Sample s;
    change(s);
    EXPECT_NE(memo_key(s), base) << what;
  }
}

TEST(MemoKey, KindsKeepRecordsApart) {
  // Both hold the path "a/b" as their only field, so the kind alone must separate them.
  EXPECT_NE(memo_key(OtherKind{}), memo_key(SamePath{}));
  EXPECT_EQ(memo_key(SamePath{}), memo_key(SamePath{}));
}

struct WithHashed {
  static constexpr std::string_view kMemoKind = "hashed";
  memo::Hashed<std::vector<std::string>> texts;
  int size = 0;
};

TEST(MemoKey, HashedValuesKeyByTheirContents) {
  const memo::Hashed<std::vector<std::string>> a({"a", "bc"});
  const WithHashed first{a, 1};
  // The same contents held elsewhere give the same key; other contents, or another field, do not.
  EXPECT_EQ(memo_key(first), memo_key(WithHashed{memo::Hashed<std::vector<std::string>>({"a", "bc"}), 1}));
  EXPECT_NE(memo_key(first), memo_key(WithHashed{memo::Hashed<std::vector<std::string>>({"ab", "c"}), 1}));
  // The wrapped value is the same object here, so the plain field beside it must still count.
  EXPECT_NE(memo_key(first), memo_key(WithHashed{a, 2}));
}

}  // namespace
}  // namespace vorla
