#include "support/chinese.h"

#include <gtest/gtest.h>

#include <Lexicon.hpp>
#include <MarisaDict.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvin {
namespace {

using namespace std::string_literals;

constexpr const char* stcharacters = "/usr/share/opencc/STCharacters.ocd2";

// The dictionary read directly, to check the conversion against every one of its keys.
std::shared_ptr<opencc::MarisaDict> opendictionary() {
  std::FILE* file = std::fopen(stcharacters, "rb");
  if (file == nullptr) return nullptr;
  auto dict = opencc::MarisaDict::NewFromFile(file);
  std::fclose(file);
  return dict;
}

struct conversion {
  std::string input;
  std::string output;
};

TEST(Totraditional, ConvertsCommonSimplifiedText) {
  const std::vector<conversion> cases = {
      {"简体中文", "簡體中文"},       {"欢迎使用", "歡迎使用"}, {"已连接", "已連接"},
      {"连接VPN线路", "連接VPN線路"}, {"发送", "發送"},  // several candidates: the first one is
                                                         // taken
  };
  for (const auto& c : cases) EXPECT_EQ(totraditional(c.input), c.output) << c.input;
}

TEST(Totraditional, LeavesOtherTextUnchanged) {
  const std::vector<std::string> cases = {
      "",
      "Connected to line 3, 10.0.0.1:1723 (PPTP)",
      "\t\r\n ~!@#$%^&*()",
      "繁體中文",                      // already traditional
      "日本語のテキスト",              // kana pass through
      "caf\xc3\xa9 \xf0\x9f\x98\x80",  // Latin-1 range and an emoji
  };
  for (const auto& c : cases) EXPECT_EQ(totraditional(c), c) << c;
}

TEST(Totraditional, InvalidUtf8BytesPassThrough) {
  const std::vector<conversion> cases = {
      {"\xff简\xe4\xb8"
       "A",
       "\xff簡\xe4\xb8"
       "A"},                                 // stray byte, cut-off sequence
      {"\xed\xa0\x80体", "\xed\xa0\x80體"},  // encoded surrogate
      {"\xc0\xaf", "\xc0\xaf"},              // overlong "/"
      {"\x80\x80\x80", "\x80\x80\x80"},
      {"a\0体"s, "a\0體"s},
  };
  for (const auto& c : cases) EXPECT_EQ(totraditional(c.input), c.output);
}

// Walks every key of the character dictionary: the UTF-16 length never changes, a
// mapping of the same length is taken, and any other mapping keeps the input.
TEST(Totraditional, KeepsUtf16LengthForEveryDictionaryKey) {
  const auto dict = opendictionary();
  ASSERT_NE(dict, nullptr) << stcharacters;
  const auto lexicon = dict->GetLexicon();
  ASSERT_GT(lexicon->Length(), 1000u);

  std::size_t converted = 0;
  std::vector<std::string> kept;
  std::string allkeys;
  for (const auto& entry : *lexicon) {
    const std::string key = entry->Key();
    const std::string mapped = entry->GetDefault();
    const std::string out = totraditional(key);
    allkeys += key;
    ASSERT_EQ(utf16length(out), utf16length(key)) << key;
    if (utf16length(mapped) == utf16length(key)) {
      EXPECT_EQ(out, mapped) << key;
      ++converted;
    } else {
      EXPECT_EQ(out, key) << key;
      kept.push_back(key);
    }
  }
  EXPECT_GT(converted, 3000u);
  // The table does hold mappings across the plane boundary (hundreds of them).
  EXPECT_GT(kept.size(), 100u);
  EXPECT_EQ(utf16length(totraditional(allkeys)), utf16length(allkeys));
}

TEST(Totraditional, KeepsCharactersWhoseMappingChangesLength) {
  const auto dict = opendictionary();
  ASSERT_NE(dict, nullptr) << stcharacters;
  // U+447D maps outside the basic plane (U+26A99); U+2B8B8 maps into it (U+50E4).
  const std::vector<conversion> known = {{"䑽", "𦪙"}, {"𫢸", "僤"}};
  for (const auto& k : known) {
    const auto match = dict->Match(k.input.data(), k.input.size());
    ASSERT_FALSE(match.IsNull()) << k.input;
    ASSERT_EQ(match.Get()->GetDefault(), k.output);
    ASSERT_NE(utf16length(k.output), utf16length(k.input));
    EXPECT_EQ(totraditional(k.input), k.input);
    EXPECT_EQ(totraditional("简" + k.input + "体"), "簡" + k.input + "體");
  }
}

TEST(Totraditional, ConcurrentFirstUseLoadsOnce) {
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = totraditional("欢迎使用简体中文"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "歡迎使用簡體中文");
}

TEST(Utf16length, CountsUnits) {
  struct count {
    std::string text;
    std::size_t units;
  };
  const std::vector<count> cases = {
      {"", 0},
      {"abc", 3},
      {"é", 1},
      {"简体", 2},
      {"𦪙", 2},
      {"a𦪙b", 4},
      {"\xff", 1},
      {"a\xe4\xb8", 3},
      {"\xed\xa0\x80", 3},
      {"\xf4\x90\x80\x80", 4},  // above U+10FFFF: invalid bytes
  };
  for (const auto& c : cases) EXPECT_EQ(utf16length(c.text), c.units) << c.text;
}

TEST(Stripspaces, RemovesEverySpaceAndNothingElse) {
  const std::vector<conversion> cases = {
      {"", ""},
      {"   ", ""},
      {"  hello   world  ", "helloworld"},
      {"a b  c   d    e", "abcde"},
      {"中 文 线 路", "中文线路"},
      {"a\tb\nc\r", "a\tb\nc\r"},
      {"中\u3000文", "中\u3000文"},  // ideographic space stays
      {"a\u00a0b", "a\u00a0b"},      // no-break space stays
      {"nospaces", "nospaces"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripspaces(c.input), c.output) << c.input;
}

}  // namespace
}  // namespace quorvin
