/*
 * Checks formfields::parse, which splits a urlencoded body on '&' and decodes names and values in
 * the given code page. It also checks that parse reads back exactly the list that
 * httpclient::formbody wrote.
 */
#include "standin/formfields.h"

#include <gtest/gtest.h>

#include "support/codepage.h"
#include "support/http.h"

namespace quorvin {
namespace {

TEST(formfields, DecodesPercentEscapesInTheCodePage) {
  const formfields f = formfields::parse(
      "UserID=bob&&Upassword=%C4%E3%BA%C3+x&User_Address=a%2Bb%3Dc&flag&bad=%G1%4",
      codepage("GBK"));
  EXPECT_EQ(f.get("UserID"), "bob");
  EXPECT_EQ(f.get("Upassword"), "你好 x");
  EXPECT_EQ(f.get("User_Address"), "a+b=c");
  EXPECT_TRUE(f.has("flag"));
  EXPECT_EQ(f.get("flag"), "");
  // A malformed escape such as %G1, or one cut short at the end, is kept as literal text rather
  // than refused; names are matched case-sensitively.
  EXPECT_EQ(f.get("bad"), "%G1%4");
  EXPECT_FALSE(f.has("userid"));
  EXPECT_EQ(f.get("missing"), "");
}

TEST(formfields, ReadsWhatTheClientSends) {
  const httpclient http(codepage("GBK"));
  const std::vector<formfield> sent = {
      {"UserID", "alice"}, {"Upassword", "密 码&=+%"}, {"User_QQ", ""}, {"User_Address", "北京市"}};
  const formfields f = formfields::parse(http.formbody(sent), codepage("GBK"));
  EXPECT_EQ(f.all(), sent);
}

}  // namespace
}  // namespace quorvin
