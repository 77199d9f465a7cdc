#include "support/settingnumber.h"

#include <gtest/gtest.h>

namespace quorvin {
namespace {

TEST(settingnumber, NumbersAreWholeDecimalsOnly) {
  EXPECT_EQ(settingnumber("30"), 30);
  EXPECT_EQ(settingnumber("-5"), -5);
  EXPECT_EQ(settingnumber("+7"), 7);
  EXPECT_EQ(settingnumber(""), std::nullopt);
  EXPECT_EQ(settingnumber("15s"), std::nullopt);
  EXPECT_EQ(settingnumber(" 15"), std::nullopt);
  EXPECT_EQ(settingnumber("1.5"), std::nullopt);
  EXPECT_EQ(settingnumber("99999999999999999999"), std::nullopt);
  // One sign only: the "+" is not dropped in front of another sign.
  EXPECT_EQ(settingnumber("+-0155390449"), std::nullopt);
  EXPECT_EQ(settingnumber("+-5"), std::nullopt);
  EXPECT_EQ(settingnumber("++5"), std::nullopt);
  EXPECT_EQ(settingnumber("+"), std::nullopt);
}

}  // namespace
}  // namespace quorvin
