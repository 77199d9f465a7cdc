// The simulated machine's browsers: each cleaning empties its own part of every profile
// of a browser that is not running.
#include "backends/sim/simbrowserdata.h"

#include <gtest/gtest.h>

#include "backends/linux/linuxbrowserdata.h"
#include "backends/platform.h"
#include "standin/seed.h"
#include "support/virtualloop.h"

namespace quorvin {
namespace {

// Each row pairs a browser started beforehand (or none) with one cleaning. The expected state is
// derived from defaultsimbrowsers(), taken as the starting state of a fresh simbrowserdata in the
// same order.
TEST(simbrowserdata, EachCleaningEmptiesItsPartOfTheBrowsersThatAreNotRunning) {
  struct row {
    const char* running;  // a browser started before the cleaning, or none
    bool cookies;         // clearcookies, else clearcache
  };
  for (const row r :
       {row{nullptr, true}, row{nullptr, false}, row{"Chromium", true}, row{"Firefox", false}}) {
    SCOPED_TRACE(std::string(r.running ? r.running : "none") + (r.cookies ? " cookies" : " cache"));
    const std::vector<simbrowser> before = defaultsimbrowsers();
    // A fresh instance per row, so one row's cleaning never affects the next.
    simbrowserdata data;
    if (r.running) {
      ASSERT_TRUE(data.setrunning(r.running, true));
    }
    const std::vector<busyprofile> busy = r.cookies ? data.clearcookies() : data.clearcache();

    std::vector<busyprofile> expectedbusy;
    ASSERT_EQ(data.browsers().size(), before.size());
    for (std::size_t b = 0; b < before.size(); ++b) {
      const simbrowser& was = before[b];
      const simbrowser& now = data.browsers()[b];
      // Matching is by browser name, and a row with no running browser matches none.
      const bool running = r.running && was.name == r.running;
      ASSERT_EQ(now.profiles.size(), was.profiles.size());
      for (std::size_t p = 0; p < was.profiles.size(); ++p) {
        SCOPED_TRACE(was.name + " " + was.profiles[p].name);
        // Every default profile must start with cookies and cache, or an emptied part could not be
        // told from an untouched one.
        ASSERT_FALSE(was.profiles[p].cookies.empty());
        ASSERT_FALSE(was.profiles[p].cache.empty());
        // Each profile of the running browser is reported busy, in browser then profile order.
        if (running) expectedbusy.push_back({was.name, was.profiles[p].name});
        // A running browser keeps both parts. Any other browser loses only the part this cleaning
        // targets.
        const bool cookiesgo = !running && r.cookies;
        const bool cachegoes = !running && !r.cookies;
        EXPECT_EQ(now.profiles[p].cookies,
                  cookiesgo ? std::vector<std::string>{} : was.profiles[p].cookies);
        EXPECT_EQ(now.profiles[p].cache,
                  cachegoes ? std::vector<std::string>{} : was.profiles[p].cache);
      }
    }
    EXPECT_EQ(busy, expectedbusy);
  }
}

TEST(simbrowserdata, OnlyABrowserItHasCanBeStarted) {
  simbrowserdata data;
  // A name the simulated machine does not have is refused.
  EXPECT_FALSE(data.setrunning("Lynx", true));
  EXPECT_TRUE(data.setrunning("Firefox", true));
  EXPECT_TRUE(data.browsers()[0].running);
  EXPECT_TRUE(data.setrunning("Firefox", false));
  // After Firefox is stopped again, no profile is reported busy.
  EXPECT_TRUE(data.clearcookies().empty());
}

TEST(simbrowserdata, EachMachineHasItsOwnBrowsers) {
  virtualloop loop;
  // Each platform name gives its own browser data type: "sim" the simulated one, "linux" the real
  // one.
  const auto sim = makeplatform("sim", defaultseedpath(), loop);
  const auto* browsers = dynamic_cast<const simbrowserdata*>(sim->browsers.get());
  ASSERT_NE(browsers, nullptr);
  EXPECT_FALSE(browsers->browsers().empty());
  const auto real = makeplatform("linux", defaultseedpath(), loop);
  EXPECT_NE(dynamic_cast<const linuxbrowserdata*>(real->browsers.get()), nullptr);
}

}  // namespace
}  // namespace quorvin
