#include "gui/pagetext.h"

#include <gtest/gtest.h>

namespace quorvin {
namespace {

TEST(pagetext, decodesbythedeclaredcharsetthenutf8thenthelegacycodepage) {
  const codepage gbk("GBK");
  const codepage big5("BIG5");
  const std::string text = "新闻公告";
  struct caseof {
    std::string name;
    std::string bytes;
    std::string want;
  };
  const caseof table[] = {
      {"utf-8 declared", "<meta charset=\"utf-8\"><p>" + text,
       "<meta charset=\"utf-8\"><p>" + text},
      {"gb2312 declared the old way",
       gbk.encode("<META http-equiv=Content-Type content='text/html; charset=gb2312'>" + text),
       "<META http-equiv=Content-Type content='text/html; charset=gb2312'>" + text},
      {"big5 declared although the legacy code page is GBK", big5.encode("<meta charset=big5>繁體"),
       "<meta charset=big5>繁體"},
      {"nothing declared, valid UTF-8", "<p>" + text, "<p>" + text},
      {"nothing declared, GBK bytes", gbk.encode("<p>" + text), "<p>" + text},
      {"an unknown charset: sniffed as if none", gbk.encode("<meta charset=x-nonsense>" + text),
       "<meta charset=x-nonsense>" + text},
      {"plain ASCII", "<p>Quorvin</p>", "<p>Quorvin</p>"},
  };
  for (const auto& c : table) EXPECT_EQ(decodepage(c.bytes, gbk), c.want) << c.name;
}

TEST(pagetext, validutf8refusesbrokenandoverlongsequences) {
  EXPECT_TRUE(validutf8(""));
  EXPECT_TRUE(validutf8("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"));
  EXPECT_FALSE(validutf8("\xC3"));              // cut short
  EXPECT_FALSE(validutf8("\xE4\xB8"));          // cut short
  EXPECT_FALSE(validutf8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(validutf8("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(validutf8("\xD0\xC2\xCE\xC5"));  // GBK for the first two characters
}

TEST(pagetext, latin1roundtripgivesbackeverybyte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const codepage bytes(bytecodepage);
  EXPECT_EQ(latin1bytes(bytes.decode(all)), all);
}

TEST(pagetext, declaredcharsetreadsonlymetatags) {
  EXPECT_EQ(declaredcharset("<meta charset='UTF-8'/>"), "utf-8");
  EXPECT_EQ(declaredcharset("<p>charset=gbk</p>"), "");
  EXPECT_EQ(declaredcharset("<meta name=x><meta content=\"text/html;charset=GB2312\">"), "gb2312");
  EXPECT_EQ(declaredcharset("<meta charset=>"), "");
}

}  // namespace
}  // namespace quorvin
