/*
 * Checks parseseed and loadseed, which read an INI-style seed of [service], [account], [card],
 * [area] and [routes] sections into a serviceseed. Relative expiry days are resolved against the
 * date passed in. Faults come back as seederror, which carries the file name, the line number and
 * a reason, and its message starts with "file:line: ". The last test loads the shipped demo seed
 * and logs in to a servicestate built from it.
 */
#include "standin/seed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "standin/formfields.h"
#include "standin/servicestate.h"
#include "standin/standin.h"
#include "support/codepage.h"

namespace quorvin {
namespace {

using namespace std::chrono;

// A fixed date, so relative expiries such as +30 give exact expected dates.
const sys_days today = sys_days(year(2024) / 3 / 10);

serviceseed parse(const std::string& text) {
  return parseseed(text, "seed.ini", today, codepage("GBK"));
}

TEST(seed, ReadsEverySectionKind) {
  const serviceseed s = parse(testing::standardseed("linecheck = nameonly\nregistration = closed"));
  EXPECT_EQ(s.service.version, "12.5");
  EXPECT_EQ(s.service.directip, "10.9.8.7");
  EXPECT_EQ(s.service.linecheck, linecheckmode::nameonly);
  EXPECT_FALSE(s.service.registration);
  EXPECT_TRUE(s.service.downloadwrapped);
  EXPECT_FALSE(s.service.discoveryanswer);

  ASSERT_EQ(s.accounts.size(), 5u);
  EXPECT_EQ(s.accounts[0].name, "alice");
  EXPECT_EQ(s.accounts[0].password, "secret1");
  EXPECT_EQ(s.accounts[0].expires, today + days(30));
  EXPECT_EQ(s.accounts[0].computers, 2);
  EXPECT_FALSE(s.accounts[0].trial);
  EXPECT_TRUE(s.accounts[1].trial);
  EXPECT_TRUE(s.accounts[1].usedup);
  EXPECT_EQ(s.accounts[3].expires, today - days(1));
  EXPECT_EQ(s.accounts[4].computers, 1);

  ASSERT_EQ(s.cards.size(), 3u);
  EXPECT_EQ(s.cards[0].days, 30);
  EXPECT_TRUE(s.cards[1].expired);
  EXPECT_TRUE(s.cards[2].used);

  ASSERT_EQ(s.areas.size(), 2u);
  EXPECT_EQ(s.areas[0].name, "香港");
  ASSERT_EQ(s.areas[0].lines.size(), 3u);
  // Each comma-separated field of a line is kept as its own string. An empty field stays as ""
  // (second area), while a line with an empty value has no fields at all.
  EXPECT_EQ(s.areas[0].lines[1].fields, (std::vector<std::string>{"127.0.1.2", "95%", "0", "2"}));
  EXPECT_TRUE(s.areas[0].lines[2].fields.empty());
  EXPECT_EQ(s.areas[1].lines[0].fields, (std::vector<std::string>{"127.0.2.1", "", "1", "3"}));

  ASSERT_EQ(s.routes.size(), 3u);
  EXPECT_EQ(s.routes[0].name, "全局加速");
  // Route entries are held as address|mask text. The third list's entry, with two bars, is kept
  // verbatim.
  EXPECT_EQ(s.routes[1].entries,
            (std::vector<std::string>{"1.0.1.0|255.255.255.0", "2.0.0.0|255.0.0.0"}));
  EXPECT_EQ(s.routes[2].entries, (std::vector<std::string>{"10.0.0.0||255.0.0.0"}));
}

TEST(seed, AccountNamesAreAnyTextTheCodePageCarries) {
  // An account name is taken as written in its header, spaces and URL-significant characters
  // included, as long as GBK can encode it.
  for (const std::string name : {"li ming#&x", "李明", "张 三+%=;"}) {
    const serviceseed s =
        parse(testing::servicesection() + "[account " + name + "]\npassword = x\nexpires = +1\n");
    ASSERT_EQ(s.accounts.size(), 1u);
    EXPECT_EQ(s.accounts[0].name, name);
  }
}

TEST(seed, ExpiryTakesDatesAndRelativeDays) {
  const struct {
    const char* text;
    sys_days expected;
  } rows[] = {{"2025-01-31", sys_days(year(2025) / 1 / 31)},
              {"+0", today},
              {"+3", today + days(3)},
              {"-10", today - days(10)},
              {"2024-02-29", sys_days(year(2024) / 2 / 29)}};
  // Expiry accepts an ISO date or a signed day count from today; +0 is today itself.
  for (const auto& r : rows) {
    const serviceseed s =
        parse(testing::servicesection() + "[account a]\npassword = x\nexpires = " + r.text + "\n");
    EXPECT_EQ(s.accounts.at(0).expires, r.expected) << r.text;
  }
}

TEST(seed, NetworksTakePrefixesOrMasks) {
  const serviceseed s = parse(testing::servicesection() +
                              "[routes g]\n[routes n]\nnet = 10.0.0.0/8\nnet = 192.168.1.7/32\n"
                              "net = 0.0.0.0/0\nnet = 172.16.0.0 / 255.240.0.0\n");
  EXPECT_EQ(s.routes.at(1).entries,
            (std::vector<std::string>{"10.0.0.0|255.0.0.0", "192.168.1.7|255.255.255.255",
                                      "0.0.0.0|0.0.0.0", "172.16.0.0|255.240.0.0"}));
}

TEST(seed, FaultsNameFileAndLine) {
  const std::string head = testing::servicesection();  // lines 1 to 6
  // Each row gives a refused seed, the line the fault must be reported on, and a fragment of the
  // reason. Repeated accounts, cards, areas, route lists, keys and lines are caught in any letter
  // case and reported on the second one. A missing key is reported on its section header.
  const struct {
    std::string text;
    int line;
    const char* reason;
  } rows[] = {
      {head + "[accounts bob]\npassword = x\n", 7, "unknown section"},
      {head + "[account bob]\npassword = x\nexpires = +1\ncolour = red\n", 10,
       "unknown key colour"},
      {head + "[account bob]\npassword = x\npassword = y\nexpires = +1\n", 9, "given twice"},
      {head + "[account bob]\npassword = x\nexpires = 2024-02-30\n", 9, "expires must be"},
      {head + "[account bob]\npassword = x\nexpires = soon\n", 9, "expires must be"},
      {head + "[account bob]\npassword = x\n", 7, "missing expires"},
      {head + "[account bob]\npassword = x\nexpires = +1\nusedup = yes\n", 10, "trial"},
      {head + "[account bob]\npassword = x\nexpires = +1\ncomputers = 0\n", 10, "computers"},
      {head + "[account bob ❤]\npassword = x\nexpires = +1\n", 7,
       "account name cannot be sent in code page GBK"},
      {head + "[account]\npassword = x\nexpires = +1\n", 7, "an account needs a name"},
      {head +
           "[account bob]\npassword = x\nexpires = +1\n[account BOB]\npassword = y\nexpires = +1\n",
       10, "given twice"},
      {head + "[card ab1]\npassword = x\ndays = 3\n[card AB1]\npassword = x\ndays = 3\n", 10,
       "card AB1 given twice"},
      {head + "[area 香港]\n[area 台湾]\n[AREA 香港]\n", 9, "area 香港 given twice"},
      {head + "[routes g]\n[routes G]\n", 8, "route list G given twice"},
      {head + "[account bob]\npassword = x\nexpires = +1\nPassword = y\n", 10,
       "key Password given twice"},
      {head + "[card 1]\npassword = x\ndays = many\n", 9, "days must be"},
      {head + "[card 1]\npassword = x\ndays = 3\nexpired = maybe\n", 10,
       "expired must be yes or no"},
      {head + "[area 香港]\nHK-01 = 127.0.1.1, 95%, 1\n", 8, "a line is"},
      {head + "[area 香港]\nHK-01 = not an address!, 95%, 1, 3\n", 8, "line address"},
      {head + "[area 香港]\nHK-01 = 127.0.1.1, 95%, 1, 3\nhk-01 = 127.0.1.2, 95%, 1, 3\n", 9,
       "line hk-01 given twice"},
      {head + "[area ❤]\n", 7, "cannot be sent in code page GBK"},
      {head + "[routes g]\nnet = 10.0.0.0/33\n", 8, "net must be"},
      {head + "[routes g]\nnet = 10.0.0.0/255.0.255.0\n", 8, "net must be"},
      {head + "[routes g]\nnet = 10.0.0/8\n", 8, "net must be"},
      {head + "[routes g]\nroute = 10.0.0.0/8\n", 8, "use net or raw"},
      {head + "[area 香港]\njust some words\n", 8, "not a section or a name=value line"},
      {head + "[service]\n", 7, "a second [service]"},
      {"[service]\nversion = 12.5\nupdatemode = 1\ndownload = x\ndirectip = 1.2.3\n", 5,
       "directip"},
      {"[service]\nversion = 12-5\nupdatemode = 1\ndownload = x\ndirectip =\n", 2, "version"},
      {"[service]\nversion = 12.5\nupdatemode = 1\ndownload = (x)\ndirectip =\n", 4, "download"},
      {"[service]\nversion = 12.5\nupdatemode = 1\ndownload = x\ndirectip =\nlinecheck = x\n", 6,
       "linecheck must be own, handout, nameonly, nopassword or none"},
  };
  // Each fault must name the file and line in the accessors and in the "seed.ini:<line>: " prefix
  // of what().
  for (const auto& r : rows) {
    try {
      parse(r.text);
      ADD_FAILURE() << "accepted:\n" << r.text;
    } catch (const seederror& e) {
      EXPECT_EQ(e.file(), "seed.ini");
      EXPECT_EQ(e.line(), r.line) << e.what();
      EXPECT_NE(std::string(e.what()).find("seed.ini:" + std::to_string(r.line) + ": "),
                std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(r.reason), std::string::npos) << e.what();
    }
  }
}

// Names are told apart through one look-up each, so a large area loads whole and a name
// given again far down, in other letter case, is still found.
TEST(seed, LargeAreaLoadsAndItsLastDuplicateIsFound) {
  std::string text = testing::servicesection() + "[area 大区]\n";  // lines 1 to 7
  constexpr int count = 20000;
  for (int i = 0; i < count; ++i) {
    // The addresses run over 127.0.0-79.1-250, so every line gets a distinct address; i = 19999
    // gives 127.0.79.250.
    text += "Line-" + std::to_string(i) + " = 127.0." + std::to_string(i / 250) + "." +
            std::to_string(i % 250 + 1) + ", 95%, 1, 3\n";
  }
  const serviceseed s = parse(text);
  ASSERT_EQ(s.areas.size(), 1u);
  ASSERT_EQ(s.areas[0].lines.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(s.areas[0].lines.back().name, "Line-19999");
  try {
    // LINE-12345 differs only in letter case from Line-12345, so it must be caught as a repeat.
    parse(text + "LINE-12345 = 127.0.0.1, 95%, 1, 3\n");
    ADD_FAILURE() << "the duplicate was accepted";
  } catch (const seederror& e) {
    EXPECT_EQ(e.line(), 7 + count + 1) << e.what();
    EXPECT_NE(std::string(e.what()).find("line LINE-12345 given twice"), std::string::npos)
        << e.what();
  }
}

TEST(seed, MissingServiceSectionOrFileIsAnError) {
  // A seed without a [service] section is refused even when its other sections are well formed. An
  // unreadable file is reported against its own path.
  EXPECT_THROW(parse("[account a]\npassword = x\nexpires = +1\n"), seederror);
  const std::string missing =
      (std::filesystem::temp_directory_path() / "quorvin-no-such-seed.ini").string();
  try {
    loadseed(missing, today, codepage("GBK"));
    ADD_FAILURE() << "no error";
  } catch (const seederror& e) {
    EXPECT_EQ(e.file(), missing);
    EXPECT_NE(std::string(e.what()).find("cannot be read"), std::string::npos);
  }
}

TEST(seed, LoadsFromAFileAndReportsItsPath) {
  // The process id in the name keeps parallel test runs off the same path.
  const auto path = std::filesystem::temp_directory_path() /
                    ("quorvin-seed-test-" + std::to_string(::getpid()) + ".ini");
  {
    std::ofstream out(path);
    out << testing::servicesection() << "[card 7]\npassword = x\ndays = -1\n";
  }
  try {
    loadseed(path.string(), today, codepage("GBK"));
    ADD_FAILURE() << "no error";
  } catch (const seederror& e) {
    // rfind at position 0 checks that the message starts with the real path and ":9: ".
    EXPECT_EQ(std::string(e.what()).rfind(path.string() + ":9: ", 0), 0u) << e.what();
  }
  std::filesystem::remove(path);
}

// The shipped demo seed holds every case the demo walks through.
TEST(seed, DemoSeedHoldsTheDemoCases) {
  const buildconfig cfg = testing::standinconfig();
  const serviceseed s = loadseed(defaultseedpath(), today, codepage(cfg.codepage));
  auto account = [&](const std::string& name) -> const seedaccount& {
    for (const auto& a : s.accounts) {
      if (a.name == name) return a;
    }
    throw std::runtime_error("no account " + name);
  };
  EXPECT_EQ(account("demo").password, "quorvin");
  EXPECT_FALSE(account("demo").trial);
  EXPECT_GT(account("demo").expires, today + days(300));

  // Counts each demo case: a used-up trial, an account past expiry, a live account limited to one
  // computer, and one ending exactly three days from today.
  int usedup = 0, expired = 0, single = 0, ending = 0;
  for (const auto& a : s.accounts) {
    usedup += a.trial && a.usedup;
    expired += a.expires < today;
    single += a.computers == 1 && a.expires > today;
    ending += a.expires == today + days(3);
  }
  EXPECT_GE(usedup, 1);
  EXPECT_GE(expired, 1);
  EXPECT_GE(single, 1);
  EXPECT_GE(ending, 1);

  // Sorts cards into unused and unexpired, expired, and used; one card may count as both expired
  // and used.
  int valid = 0, stale = 0, spent = 0;
  for (const auto& c : s.cards) {
    valid += !c.expired && !c.used;
    stale += c.expired;
    spent += c.used;
  }
  EXPECT_GE(valid, 1);
  EXPECT_GE(stale, 1);
  EXPECT_GE(spent, 1);

  EXPECT_GE(s.areas.size(), 3u);
  for (const auto& area : s.areas) {
    for (const auto& line : area.lines) {
      if (line.fields.empty()) continue;
      // Every line that has fields must point to a loopback address, so the demo's lines stay on
      // this machine.
      EXPECT_EQ(line.fields[0].rfind("127.", 0), 0u) << line.name << " is not on loopback";
    }
  }
  ASSERT_EQ(s.routes.size(), 3u);
  EXPECT_TRUE(s.routes[0].entries.empty());
  EXPECT_FALSE(s.routes[1].entries.empty());
  EXPECT_FALSE(s.routes[2].entries.empty());

  // The demo login goes through.
  servicestate state(cfg, s, [] { return sys_days(today) + hours(12); });
  // The service clock is fixed at noon today. "error", "expire" and "useup" are refusals, so any
  // other answer means the demo account logged in.
  const std::string answer =
      state.login(formfields::parse("UserID=demo&Upassword=quorvin", codepage(cfg.codepage)), 1);
  EXPECT_TRUE(answer != "error" && answer != "expire" && answer != "useup") << answer;
}

}  // namespace
}  // namespace quorvin
