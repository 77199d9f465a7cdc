/*
 * Tests the line list, which keeps ps records, shows them as rows of the vt1 control on a
 * recording view and reorders them when asked to sort. The fixture rebuilds the list with clear,
 * append and show, then reads one column back from the view. Tests choose a column and direction
 * with setsort and then call sort, or call headerclick, and compare the view's rows with the
 * expected order. Free-standing tests drive the helpers directly: compareutf16, appendsortkey,
 * sortsbefore, vt1CompareNodes, permuterows and delaycolor. Row references (linenoderef) stay
 * valid through a sort and become invalid on the next rebuild.
 */
#include "lines/linelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/recordingview.h"

namespace quorvin {
namespace {

constexpr ctl vt1{"Tfrmmain", "vt1"};

// Only name, delay, rate and l2tp are set, and the rest keep their defaults, so a test that needs
// distinct addresses sets ip itself afterwards.
ps row(std::string name, std::string delay, std::string rate = "", std::string l2tp = "") {
  ps p;
  p.name = std::move(name);
  p.delay = std::move(delay);
  p.onlinerate = std::move(rate);
  p.l2tpstatus = std::move(l2tp);
  return p;
}

class linelisttest : public ::testing::Test {
 protected:
  // Clearing first makes every call a full rebuild, so references taken before a call no longer
  // resolve afterwards, as the last test relies on.
  void fill(const std::vector<ps>& rows) {
    list.clear();
    for (const auto& r : rows) list.append(r);
    list.show();
  }
  // One column of the rows as the view shows them.
  std::vector<std::string> shown(int column = 0) const {
    std::vector<std::string> out;
    // at throws if a shown row has fewer cells than the column asked for, so a wrong column fails
    // the test rather than reading past the end.
    for (const auto& r : v.rows(vt1)) out.push_back(r.cells.at(static_cast<std::size_t>(column)));
    return out;
  }
  // v must stay declared before list, because members are built in declaration order and list is
  // constructed from v.
  recordingview v;
  linelist list{v, vt1};
};

using names = std::vector<std::string>;

// Delays compare as numbers, so 90 sorts before 250. NA, 禁ping and Unknown keep their input order
// and go after every number when ascending and before every number when descending.
TEST_F(linelisttest, sortsbydelaywithunmeasuredandfailedrowslastwhenascending) {
  fill({row("na", "NA"), row("b", "250"), row("fail", "禁ping"), row("a", "35"), row("c", "90"),
        row("unknown", "Unknown")});
  list.setsort(linelist::delaycolumn, true);
  list.sort();
  EXPECT_EQ(shown(1), (names{"35", "90", "250", "NA", "禁ping", "Unknown"}));
  list.setsort(linelist::delaycolumn, false);
  list.sort();
  // Unmeasured and failed rows first, in the order they had.
  EXPECT_EQ(shown(1), (names{"NA", "禁ping", "Unknown", "250", "90", "35"}));
  // The sort state is also pushed to the view: column 1, descending.
  EXPECT_EQ(v.at(vt1).sortcolumn, 1);
  EXPECT_FALSE(v.at(vt1).sortascending);
}

// Text columns compare as UTF-16 units, not as numbers.
TEST_F(linelisttest, sortsnamesandratesastextbyutf16units) {
  fill({row("香港", "NA", "95"), row("hk-b", "NA", "100"), row("HK-a", "NA", "9"),
        row("Zeta", "NA", "95%")});
  list.setsort(linelist::namecolumn, true);
  list.sort();
  // Latin before Chinese, upper case before lower case.
  EXPECT_EQ(shown(0), (names{"HK-a", "Zeta", "hk-b", "香港"}));
  list.setsort(linelist::ratecolumn, true);
  list.sort();
  // As text, 100 comes before 95.
  EXPECT_EQ(shown(2), (names{"100", "9", "95", "95%"}));
}

TEST(compareutf16, followsutf16codeunitordernotcodepointorder) {
  // U+FF21 (fullwidth A) is one unit 0xFF21; U+1F600 is the pair D83D DE00, which
  // sorts before it in UTF-16 although its code point is higher.
  EXPECT_LT(compareutf16("\xF0\x9F\x98\x80", "\xEF\xBC\xA1"), 0);
  EXPECT_GT(compareutf16("\xEF\xBC\xA1", "\xF0\x9F\x98\x80"), 0);
  // U+D7FF is the single unit 0xD7FF, below the lead surrogate 0xD83D, so it sorts before the
  // emoji.
  EXPECT_LT(compareutf16("\xED\x9F\xBF", "\xF0\x9F\x98\x80"), 0);  // U+D7FF
  EXPECT_LT(compareutf16("ab", "abc"), 0);
  EXPECT_EQ(compareutf16("线路", "线路"), 0);
  // 'Z' is 0x5A and 'a' is 0x61, so upper case sorts before lower case.
  EXPECT_LT(compareutf16("Z", "a"), 0);
}

// Reduces a comparison to -1, 0 or 1, because std::string::compare and compareutf16 may return any
// magnitude.
int sign(int v) {
  return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// The sort's byte keys order every pair of texts as the list's comparison does: ASCII,
// CJK, characters beyond the basic plane (surrogates in UTF-16, so before U+E000..U+FFFF),
// prefixes, empty text, and bytes that start no valid UTF-8 sequence.
TEST(appendsortkey, bytekeysorderasthelistscomparison) {
  // Includes truncated and invalid UTF-8, embedded NULs and equal pairs. Each text is also
  // compared with itself, so equal texts must give equal keys.
  const std::vector<std::string> texts = {
      "",
      "a",
      "ab",
      "abc",
      "b",
      "Z",
      "A",
      "\x7F",
      "线路",
      "线路-1",
      "线路-10",
      "线路-2",
      "香港",
      "\xEF\xBC\xA1" /* U+FF21 */,
      "\xEF\xBF\xBF" /* U+FFFF */,
      "\xEE\x80\x80" /* U+E000 */,
      "\xED\x9F\xBF" /* U+D7FF */,
      "\xF0\x9F\x98\x80" /* U+1F600 */,
      "\xF0\x90\x80\x80" /* U+10000 */,
      "\xF4\x8F\xBF\xBF" /* U+10FFFF */,
      "\xF4\x90\x80\x80" /* past U+10FFFF */,
      "\xC3\xA9",
      "\xC3",
      "\xC3(",
      "\x80",
      "\xFF",
      "\xE4\xBD",
      "\xE4\xBD\xA0",
      "\xED\xA0\x80" /* a lone surrogate written out */,
      "\xC0\x80",
      std::string("a\0b", 3),
      std::string("a\0", 2),
      "95%",
      "100%",
      "支持",
      "-",
  };
  for (const auto& x : texts) {
    std::string kx;
    // appendsortkey appends to its output, so each key starts from a fresh empty string.
    linelist::appendsortkey(x, kx);
    for (const auto& y : texts) {
      std::string ky;
      linelist::appendsortkey(y, ky);
      EXPECT_EQ(sign(kx.compare(ky)), sign(compareutf16(x, y)))
          << ::testing::PrintToString(x) << " vs " << ::testing::PrintToString(y);
    }
  }
}

// The list's order for rows of random texts and delays, in every column and direction,
// is that of a stable sort by the list's own comparison, from whatever order came before.
TEST_F(linelisttest, everysortmatchesastablesortbythelistscomparison) {
  // The fixed seed makes the random rows and rounds the same on every run.
  std::mt19937 random(5);
  const std::vector<std::string> parts = {
      "线", "路", "a", "B", "b", "-", "1", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1", "", "\xC3"};
  const std::vector<std::string> delays = {"NA",  "禁ping", "0",   "5",          "40",
                                           "300", "-3",     "007", "99999999999"};
  auto text = [&] {
    std::string t;
    // Zero to three parts, so empty texts and repeated texts occur.
    const auto n = random() % 4;
    for (std::size_t k = 0; k < n; ++k) t += parts[random() % parts.size()];
    return t;
  };
  std::vector<ps> rows;
  for (int i = 0; i < 300; ++i) {
    ps p = row(text(), delays[random() % delays.size()], text(), text());
    // Texts can repeat, so the unique ip identifies each row when orders are compared.
    p.ip = "10.0.0." + std::to_string(i);
    rows.push_back(p);
  }
  fill(rows);
  // expected keeps the previous round's order, just as the list does, so each stable sort checks
  // ties against the order left by earlier rounds.
  std::vector<ps> expected = rows;
  for (int round = 0; round < 12; ++round) {
    // Columns 0 to 3 are name, delay, rate and l2tp, in the cell order the view shows.
    const int column = static_cast<int>(random() % 4);
    const bool up = random() % 2 == 0;
    std::stable_sort(expected.begin(), expected.end(), [&](const ps& a, const ps& b) {
      return linelist::sortsbefore(a, b, column, up);
    });
    list.setsort(column, up);
    list.sort();
    const auto shownrows = v.rows(vt1);
    const auto order = list.snapshot();
    ASSERT_EQ(shownrows.size(), expected.size());
    ASSERT_EQ(order->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Four views of the same order must agree: the shown cells, at followed by find, snapshot,
      // and indexof applied to snapshot's refs.
      EXPECT_EQ(shownrows[i], linelist::torow(expected[i])) << "round " << round << " row " << i;
      EXPECT_EQ(list.find(list.at(static_cast<int>(i)))->ip, expected[i].ip);
      EXPECT_EQ((*order)[i].ip, expected[i].ip);
      EXPECT_EQ(list.indexof((*order)[i].ref), static_cast<int>(i));
    }
  }
}

// Entry i of the order names the old index that moves to position i, so {2,0,1,4,3} yields
// c,a,b,e,d. A wrong length, a duplicate, an index past the end or a negative index returns false
// and leaves the rows untouched.
TEST(permuterows, movesrowsintotheorderorleavesthemalone) {
  auto rowsof = [](std::vector<std::string> names) {
    std::vector<listrow> out;
    for (auto& n : names) out.push_back({{n, "NA"}, std::nullopt});
    return out;
  };
  std::vector<listrow> rows = rowsof({"a", "b", "c", "d", "e"});
  EXPECT_TRUE(permuterows(rows, {2, 0, 1, 4, 3}));
  EXPECT_EQ(rows, rowsof({"c", "a", "b", "e", "d"}));
  const auto before = rows;
  for (const std::vector<int>& bad : std::vector<std::vector<int>>{
           {0, 1, 2, 3}, {0, 1, 2, 3, 4, 0}, {0, 0, 1, 2, 3}, {0, 1, 2, 3, 5}, {-1, 1, 2, 3, 4}}) {
    EXPECT_FALSE(permuterows(rows, bad)) << ::testing::PrintToString(bad);
    EXPECT_EQ(rows, before);
  }
}

// vt1CompareNodes never answers 0. When sortsbefore puts neither row first, it answers -1
// ascending and 1 descending.
TEST(vt1CompareNodes, thesortorderagreeswiththelistscomparisonwherekeysdiffer) {
  const std::vector<ps> rows = {row("b", "90", "95", "支持"), row("a", "NA", "100", "-"),
                                row("c", "35", "95", "不支持"), row("B", "禁ping", "", "yes"),
                                row("d", "250", "7", "支持")};
  for (int column = 0; column < 4; ++column) {
    for (bool up : {true, false}) {
      for (const auto& x : rows) {
        for (const auto& y : rows) {
          const bool before = linelist::sortsbefore(x, y, column, up);
          const int answer = linelist::vt1CompareNodes(x, y, column, up);
          EXPECT_NE(answer, 0);
          if (linelist::sortsbefore(y, x, column, up) || before) {
            // Keys differ: both say the same.
            EXPECT_EQ(before, answer < 0) << x.name << " " << y.name << " column " << column;
          } else {
            // Equal keys: the list's comparison answers "not greater", the sort keeps order.
            EXPECT_EQ(answer, up ? -1 : 1);
          }
        }
      }
    }
  }
}

// Ascending puts m (40) before the NA rows. Descending puts the NA rows first, still in the order
// x1, x2, x3.
TEST_F(linelisttest, equalkeyskeeptheirorderinbothdirections) {
  fill({row("x1", "NA"), row("m", "40"), row("x2", "NA"), row("x3", "NA")});
  list.setsort(linelist::delaycolumn, true);
  list.sort();
  EXPECT_EQ(shown(), (names{"m", "x1", "x2", "x3"}));
  list.setsort(linelist::delaycolumn, false);
  list.sort();
  EXPECT_EQ(shown(), (names{"x1", "x2", "x3", "m"}));
}

// After fill the sort is column 1, ascending. Each click reverses the direction, and so does a
// click that switches column, which is why column 0 starts out descending.
TEST_F(linelisttest, aheaderclickflipsthedirectiononeveryclick) {
  fill({row("b", "20"), row("a", "10"), row("c", "30")});
  ASSERT_EQ(list.sortcolumn(), 1);
  ASSERT_TRUE(list.ascending());
  list.headerclick(1);
  EXPECT_EQ(shown(1), (names{"30", "20", "10"}));
  list.headerclick(1);
  EXPECT_EQ(shown(1), (names{"10", "20", "30"}));
  EXPECT_TRUE(list.ascending());
  // Another column flips too: ascending before, descending now.
  list.headerclick(0);
  EXPECT_EQ(list.sortcolumn(), 0);
  EXPECT_FALSE(list.ascending());
  EXPECT_EQ(shown(0), (names{"c", "b", "a"}));
  EXPECT_EQ(v.at(vt1).sortcolumn, 0);
  EXPECT_FALSE(v.at(vt1).sortascending);
}

// Focus follows the record: "a" moves from index 0 to index 2, and focused still resolves to it.
TEST_F(linelisttest, thefocusedrowkeepsthefocusthroughasort) {
  fill({row("a", "30"), row("b", "10"), row("c", "20")});
  v.setfocusedrow(vt1, 0);  // "a"
  list.setsort(linelist::delaycolumn, true);
  list.sort();
  EXPECT_EQ(shown(), (names{"b", "c", "a"}));
  EXPECT_EQ(v.focusedrow(vt1), 2);
  EXPECT_EQ(list.find(list.focused())->name, "a");
}

// Bands are 0–200, 201–250, 251–300 and above 300. NA gets no colour, while 禁ping and Unknown get
// the first band's colour.
TEST(delaycolor, boundsofthecolourbands) {
  const struct {
    const char* delay;
    std::optional<rgb> color;
  } table[] = {
      {"NA", std::nullopt},           {"0", rgb{170, 255, 155}},       {"200", rgb{170, 255, 155}},
      {"201", rgb{200, 255, 150}},    {"250", rgb{200, 255, 150}},     {"251", rgb{225, 255, 140}},
      {"300", rgb{225, 255, 140}},    {"301", rgb{240, 255, 140}},     {"5000", rgb{240, 255, 140}},
      {"禁ping", rgb{170, 255, 155}}, {"Unknown", rgb{170, 255, 155}},
  };
  for (const auto& c : table) {
    EXPECT_EQ(linelist::delaycolor(c.delay), c.color) << c.delay;
  }
}

// b is taken at index 1, and a descending name sort moves it to index 0. applydelay rewrites the
// delay cell and the background (45 falls in the 0–200 band). Passing true adds one to losttimes.
// next of the last row is invalid.
TEST_F(linelisttest, rowsareknownbyidentityuntilthenextrebuild) {
  fill({row("a", "NA"), row("b", "NA")});
  const linenoderef b = list.at(1);
  ASSERT_TRUE(b.valid());
  list.setsort(linelist::namecolumn, false);
  list.sort();
  EXPECT_EQ(list.indexof(b), 0);
  EXPECT_TRUE(list.applydelay(b, "45", false));
  EXPECT_EQ(v.rows(vt1)[0].cells, (names{"b", "45", "", ""}));
  EXPECT_EQ(v.rows(vt1)[0].background, (rgb{170, 255, 155}));
  EXPECT_TRUE(list.applydelay(b, "禁ping", true));
  EXPECT_EQ(list.find(b)->losttimes, 1);
  EXPECT_EQ(list.next(b), list.at(1));
  EXPECT_FALSE(list.next(list.at(1)).valid());

  // A rebuild with the same lines makes new rows: the old identity is gone.
  fill({row("a", "NA"), row("b", "NA")});
  EXPECT_EQ(list.find(b), nullptr);
  EXPECT_FALSE(list.applydelay(b, "12", false));
  EXPECT_EQ(shown(1), (names{"NA", "NA"}));
  const auto order = list.snapshot();
  ASSERT_EQ(order->size(), 2u);
  EXPECT_EQ((*order)[1].ref, list.at(1));
  EXPECT_NE((*order)[1].ref, b);
}

}  // namespace
}  // namespace quorvin
