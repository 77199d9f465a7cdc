#include "helperlink/helperprotocol.h"

#include <gtest/gtest.h>

namespace quorvin {
namespace {

TEST(helperprotocol, EveryByteSurvivesEncodingAndParsing) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string line = helperformat("echo", {{"a", all}, {"b", ""}, {"c", "x y=z%"}});
  EXPECT_EQ(line.find_first_of(std::string("\n\r\t\0", 4)), std::string::npos);
  const helperparsed p = helperparse(line);
  ASSERT_TRUE(p.request.has_value()) << p.refusal.text;
  EXPECT_EQ(p.request->verb, "echo");
  EXPECT_EQ(p.request->fields, (helperfields{{"a", all}, {"b", ""}, {"c", "x y=z%"}}));
}

TEST(helperprotocol, NumbersAreDigitsOnlyWithinTheirRange) {
  struct row {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  for (const row r : {row{"0", 0}, row{"255", 255}, row{"256", std::nullopt}, row{"", std::nullopt},
                      row{"00", std::nullopt}, row{"+1", std::nullopt}, row{" 1", std::nullopt},
                      row{"1e3", std::nullopt}, row{"18446744073709551616", std::nullopt}}) {
    EXPECT_EQ(helpernumber(r.text, 0, 255), r.value) << r.text;
  }
}

}  // namespace
}  // namespace quorvin
