/*
 * Checks the splitting and replacing helpers with parameterized cases: each split case runs
 * through both splitpieces and a strings object's split5, so the two must follow one rule, and
 * each replace case runs with and without storing the result.
 */
#include "support/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvin {
namespace {

// One split case: the text, the separator and every piece expected, in order; split5 compares only
// the first five.
struct splitcase {
  std::string text;
  std::string sep;
  std::vector<std::string> pieces;
};

class splitrule : public testing::TestWithParam<splitcase> {};

TEST_P(splitrule, piecesfollowtherule) {
  const auto& c = GetParam();
  EXPECT_EQ(splitpieces(c.text, c.sep), c.pieces);
}

TEST_P(splitrule, split5fillsslotsfromthepieces) {
  const auto& c = GetParam();
  strings s(c.text);
  slotarray<5> target;
  // Pre-filled so that a slot the split fails to write shows as stale instead of passing as empty.
  target.fill("stale");
  s.split5(target, c.sep);
  for (std::size_t i = 0; i < target.size(); ++i) {
    // Slots past the last piece must come out empty: x-y gives x, y and three empty slots.
    std::string want = i < c.pieces.size() ? c.pieces[i] : "";
    EXPECT_EQ(target[i], want) << "slot " << i;
  }
}

// Together the cases fix the rule: each empty piece except the last is dropped, and the last is
// kept even when empty, so a|| gives a and one empty piece and || gives one empty piece.
INSTANTIATE_TEST_SUITE_P(
    cases, splitrule,
    testing::Values(
        splitcase{"x-y", "-", {"x", "y"}},
        splitcase{"|a|b|c|d|e|f", "|", {"a", "b", "c", "d", "e", "f"}}, splitcase{"", "|", {""}},
        splitcase{"a||b", "|", {"a", "b"}}, splitcase{"|a", "|", {"a"}},
        splitcase{"a|", "|", {"a", ""}}, splitcase{"a||", "|", {"a", ""}},
        splitcase{"||", "|", {""}}, splitcase{"whole text", "|", {"whole text"}},
        splitcase{"a<>b<><>c", "<>", {"a", "b", "c"}}, splitcase{"a<b>c", "<>", {"a<b>c"}},
        // The search goes on after the separator, so an overlap is not a second one.
        splitcase{"a---b", "--", {"a", "-b"}}, splitcase{"a|b", "", {"a|b"}},
        splitcase{"\xe7\xba\xbf\xe8\xb7\xaf|1", "|", {"\xe7\xba\xbf\xe8\xb7\xaf", "1"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(splitrule, split10keepsthefirsttenpieces) {
  strings s("1,2,3,4,5,6,7,8,9,10,11,12");
  slotarray<10> target;
  s.split10(target, ",");
  EXPECT_EQ(target, (slotarray<10>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));

  // The same object is reused with new text; the leading and doubled commas vanish and every slot
  // after y is blanked.
  s.setvalue(",,x,,y");
  target.fill("stale");
  s.split10(target, ",");
  EXPECT_EQ(target, (slotarray<10>{"x", "y", "", "", "", "", "", "", "", ""}));
}

TEST(splitrule, splitleavestheheldtextalone) {
  strings s("a|b");
  slotarray<5> target;
  s.split5(target, "|");
  EXPECT_EQ(s.getvalue(), "a|b");
}

struct replacecase {
  std::string text;
  std::string from;
  std::string to;
  std::string result;
};

class replaceall : public testing::TestWithParam<replacecase> {};

TEST_P(replaceall, returnsthereplacedtextandkeepstheheldone) {
  const auto& c = GetParam();
  strings s(c.text);
  EXPECT_EQ(s.replaceall(c.from, c.to, false), c.result);
  EXPECT_EQ(s.getvalue(), c.text);
}

TEST_P(replaceall, storeflagkeepstheresult) {
  const auto& c = GetParam();
  strings s(c.text);
  EXPECT_EQ(s.replaceall(c.from, c.to, true), c.result);
  EXPECT_EQ(s.getvalue(), c.result);
}

// Matching runs left to right without overlap, so aaa with aa becomes ba, and an empty search text
// leaves the input as it is.
INSTANTIATE_TEST_SUITE_P(
    cases, replaceall,
    testing::Values(replacecase{"aXbXc", "X", "--", "a--b--c"},
                    replacecase{"aXbx", "x", "y", "aXby"},  // case matters
                    replacecase{"aa", "a", "aa", "aaaa"},   // no rescan of inserted text
                    replacecase{"aaa", "aa", "b", "ba"},
                    replacecase{"<br><br>end", "<br>", "", "end"},
                    replacecase{"nothing here", "zz", "y", "nothing here"},
                    replacecase{"unchanged", "", "y", "unchanged"}, replacecase{"", "a", "b", ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace quorvin
