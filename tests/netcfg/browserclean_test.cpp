// The browser cleaning of a line change over the simulated machine's browsers, on
// virtual time: cookies and cache go, a running browser keeps them and is named in the
// status line, and the change dials the next line either way.
#include "netcfg/browserclean.h"

#include <gtest/gtest.h>

#include "app/application.h"
#include "automation/changeworld.h"
#include "backends/sim/simbrowserdata.h"
#include "backends/sim/simdialup.h"
#include "standin/standin.h"

namespace quorvin {
namespace {

using namespace dialctl;
using testing::appworld;
using testing::changeworld;

// Whether every profile of `browser` holds no cookies and no cache.
bool emptied(const simbrowser& browser) {
  for (const auto& p : browser.profiles) {
    if (!p.cookies.empty() || !p.cache.empty()) return false;
  }
  return true;
}

TEST(browserclean, AnAutomaticChangeCleansTheBrowsersAndDialsTheNextLine) {
  struct row {
    const char* running;  // marked running before the change, or none
    std::string note;     // the status line when the next line is dialled
  };
  const row rows[] = {
      {nullptr, "cleaning IE cache and cookies"},
      {"Firefox", "cookies and cache kept for running browsers: Firefox"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.running ? r.running : "none");
    changeworld c;
    auto owned = std::make_unique<simbrowserdata>();
    simbrowserdata& browsers = *owned;
    c.d.w.machine.browsers = std::move(owned);
    if (r.running) {
      ASSERT_TRUE(browsers.setrunning(r.running, true));
    }
    browserclean cleaner(c.d.w.ctx);
    c.change.hooks().clean = [&] { cleaner.clean(); };
    std::vector<std::string> atdial;
    auto dial = c.change.hooks().connect2;
    c.change.hooks().connect2 = [&] {
      atdial.push_back(c.d.text(statuslabel));
      dial();
    };
    c.d.w.s.aclcheck = "2";
    c.d.w.s.acltime = "180";
    c.d.w.s.acldelcheck = "2";
    c.connectrow(0);
    const std::int64_t start = c.d.probe->dialticks.at(0);
    // Nothing is cleaned before the tick.
    c.d.w.loop.advance(start + 189999 - c.d.w.loop.tickms());
    for (const auto& b : browsers.browsers()) EXPECT_FALSE(emptied(b)) << b.name;

    // The tick: announce 1 s, drop, cleaning text 1 s, clean, 2 s, dial the next line.
    c.d.w.loop.advance(start + 194000 - c.d.w.loop.tickms());
    ASSERT_EQ(c.dials(), 2);
    EXPECT_EQ(c.d.probe->dialticks[1], start + 194000);
    EXPECT_EQ(c.line(), "prefixed");
    ASSERT_EQ(atdial.size(), 1u);
    EXPECT_EQ(atdial[0], r.note);
    for (const auto& b : browsers.browsers()) {
      const bool running = r.running && b.name == r.running;
      EXPECT_EQ(emptied(b), !running) << b.name;
    }
    c.d.w.loop.advance(2000);
    EXPECT_TRUE(c.d.w.s.vpnconnected);
  }
}

TEST(browserclean, TheNoteNamesEveryRunningBrowserOnceInTheSessionLanguage) {
  struct row {
    int langmode;
    std::string note;
  };
  const row rows[] = {
      {2, "cookies and cache kept for running browsers: Firefox, Chromium"},
      {1, "正在运行的浏览器未清理缓存和cookies：Firefox、Chromium"},
      {3, "正在運行的瀏覽器未清理緩存和cookies：Firefox、Chromium"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.langmode);
    appworld w;
    w.s.langmode = r.langmode;
    auto browsers = std::make_unique<simbrowserdata>();
    browsers->setrunning("Firefox", true);
    browsers->setrunning("Chromium", true);  // two profiles, each kept twice
    w.machine.browsers = std::move(browsers);
    w.v.settext(statuslabel, "before");
    browserclean(w.ctx).clean();
    EXPECT_EQ(w.v.text(statuslabel), r.note);
  }
}

TEST(browserclean, AMachineWithoutBrowserDataCleansNothingAndSaysNothing) {
  appworld w;
  w.v.settext(statuslabel, "before");
  browserclean cleaner(w.ctx);
  EXPECT_TRUE(cleaner.cleancookies().empty());
  EXPECT_TRUE(cleaner.cleancache().empty());
  cleaner.clean();
  EXPECT_EQ(w.v.text(statuslabel), "before");
}

TEST(browserclean, TheApplicationCleansTheBrowsersInAOneKeyChange) {
  appworld w;
  const std::string seed = testing::standardseed();
  testing::standin service(seed);
  service.pointclient(w.cfg);
  w.machine.dial = std::make_unique<simdialup>(w.loop, parsesimnetwork(seed, "seed.ini"),
                                               parsesimdialusers(seed, "seed.ini"));
  auto owned = std::make_unique<simbrowserdata>();
  simbrowserdata& browsers = *owned;
  w.machine.browsers = std::move(owned);
  application app(w.cfg, w.reg, w.v, w.loop, w.machine, w.dir.path().string() + "/",
                  (w.dir.path() / "key").string());
  w.answerlogin("alice", "secret1");
  ASSERT_TRUE(app.start());
  w.loop.advance(1000);  // the show work picks a line
  const std::string first = w.v.text(IPAddrTxt);
  ASSERT_FALSE(first.empty());
  app.session().shortcutkeycheck = "2";
  app.session().shortcutdelcheck = "2";
  w.v.fire(onechangeline, uievent::click);
  w.loop.advance(6000);  // announce 2 s, cleaning text 1 s, the move 2 s
  for (const auto& b : browsers.browsers()) EXPECT_TRUE(emptied(b)) << b.name;
  // And on to a line: the list's first, as no row had the focus.
  EXPECT_EQ(w.v.text(IPAddrTxt), first);
  w.loop.advance(5000);
  EXPECT_EQ(static_cast<simdialup&>(*w.machine.dial).connectioncount(), 1u);
}

}  // namespace
}  // namespace quorvin
