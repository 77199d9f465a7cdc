#include "support/ini.h"

#include <gtest/gtest.h>

namespace quorvin {
namespace {

TEST(ini, followsthecatalogueformrules) {
  auto doc = inidocument::parse(
      "orphan=1\r\n"
      "  [ 香港 ]  \r\n"
      "; comment=skipped\r\n"
      "\r\n"
      "  HK-01 =  abc==,90%,1,3  \r\n"
      "hk-01=second,wins,never\r\n"
      "empty=\r\n"
      "stray line\r\n"
      "[US]\n"
      "LA=x");
  ASSERT_EQ(doc.sections().size(), 2u);
  const auto& hk = doc.sections()[0];
  EXPECT_EQ(hk.name, "香港");
  ASSERT_EQ(hk.entries.size(), 3u);
  EXPECT_EQ(hk.entries[0].name, "HK-01");
  EXPECT_EQ(hk.entries[0].value, "abc==,90%,1,3");  // only the first "=" separates
  EXPECT_EQ(hk.entries[2].value, "");
  // Lookups ignore case and the first of a name wins.
  EXPECT_EQ(doc.value("hk", "x"), std::nullopt);
  EXPECT_EQ(doc.value("us", "la"), "x");
  EXPECT_EQ(hk.find("HK-01")->value, "abc==,90%,1,3");
  EXPECT_EQ(doc.sectionnames(), (std::vector<std::string>{"香港", "US"}));
  // The entry before any section and the line without "=" are ignored but noted.
  ASSERT_EQ(doc.strays().size(), 2u);
  EXPECT_EQ(doc.strays()[0].first, 1);
  EXPECT_EQ(doc.strays()[1].first, 8);
}

TEST(ini, emptyandmalformedtextgivenosections) {
  for (std::string_view text : {"", "\n\n", "[", "]x[", "=", "\0\0\0"}) {
    auto doc = inidocument::parse(text);
    EXPECT_TRUE(doc.empty()) << text;
  }
}

}  // namespace
}  // namespace quorvin
