/*
 * Checks parseserviceargs, which turns a list of argument strings into a serviceargs. With no
 * arguments it gives empty config and seed paths, a loopback listen address, no ports and no help.
 * Each option is taken both as a separate value and after '=', and a malformed command line throws
 * std::invalid_argument.
 */
#include "standin/commandline.h"

#include <gtest/gtest.h>

namespace quorvin {
namespace {

TEST(serviceargs, DefaultsLeaveThePortsToTheConfiguration) {
  const serviceargs a = parseserviceargs({});
  EXPECT_EQ(a.config, "");
  EXPECT_EQ(a.seed, "");
  EXPECT_EQ(a.listen, "127.0.0.1");
  EXPECT_FALSE(a.primaryport);
  EXPECT_FALSE(a.fallbackport);
  EXPECT_FALSE(a.help);
}

TEST(serviceargs, TakesEveryOptionInBothForms) {
  const serviceargs a =
      parseserviceargs({"--config", "c.ini", "--seed=s.ini", "--listen", "0.0.0.0",
                        "--primary-port=0", "--fallback-port", "7001"});
  EXPECT_EQ(a.config, "c.ini");
  EXPECT_EQ(a.seed, "s.ini");
  EXPECT_EQ(a.listen, "0.0.0.0");
  EXPECT_EQ(a.primaryport, 0);
  EXPECT_EQ(a.fallbackport, 7001);
  EXPECT_TRUE(parseserviceargs({"-h"}).help);
}

TEST(serviceargs, RefusesBadCommandLines) {
  // Each row breaks one rule: an option with no value, a port out of range or negative, a port
  // that is not a number, an unknown option, a bare positional argument, an empty value after '=',
  // or a value given to the help flag.
  const std::vector<std::vector<std::string>> bad = {{"--seed"},
                                                     {"--primary-port", "80000"},
                                                     {"--primary-port", "-1"},
                                                     {"--fallback-port", "x"},
                                                     {"--verbose"},
                                                     {"seed.ini"},
                                                     {"--listen="},
                                                     {"--help=yes"}};
  for (const auto& args : bad) {
    EXPECT_THROW(parseserviceargs(args), std::invalid_argument) << args[0];
  }
}

}  // namespace
}  // namespace quorvin
