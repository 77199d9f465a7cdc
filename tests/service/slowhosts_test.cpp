// Hosts that take the connection and then do not answer, silent or trickling one byte a
// second: each exchange gives up within its time-out, since the interface thread waits
// on it. The times are behaviour bounds with a wide margin; a trickled answer would take
// over a minute to arrive whole.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/badhost.h"
#include "dialer/dialworld.h"
#include "service/accountforms.h"
#include "service/endpoints.h"
#include "service/expirycheck.h"
#include "service/login.h"
#include "service/statusreport.h"

namespace quorvin {
namespace {

using behaviour = testing::badhost::behaviour;
using namespace dialctl;

constexpr int postms = httpclient::posttimeoutms;
constexpr int linecheckms = httpclient::linechecktimeoutms;
constexpr int marginms = 3000;

// A signed-in user's dial-up world whose back end is replaced, for the exchange under
// test, by a bad first host and a bad backup host.
struct slowworld {
  slowworld(behaviour first, behaviour backup)
      : node(first),
        spare(backup),
        // Discovery names the bad node, so the login's post goes there first.
        d(testing::dialseed("linecheck = handout\ndiscoveryanswer = {peer}-1.2.3.4|12.5-1|" +
                            node.host() + "|x|1\n")) {
    d.w.s.backuphost = spare.host();
  }

  int contacted() const { return node.connections() + spare.connections(); }
  std::string lastmessage() const {
    return d.w.v.messages().empty() ? "" : d.w.v.messages().back().text;
  }

  testing::badhost node;
  testing::badhost spare;
  testing::dialworld d;
};

struct slowcase {
  const char* name;
  behaviour first;
  behaviour backup;  // a second host only the login and the expiry check try
  int deadlinems;    // the time-outs of every attempt added up
  int hostsasked;
  // Points the exchange at the bad hosts, runs it and returns once it has given up.
  void (*run)(slowworld&);
  // What the user is left with: the exchange's failure, nothing else.
  void (*check)(slowworld&);
};

// Rows print as their names in failure messages.
void PrintTo(const slowcase& c, std::ostream* out) {
  *out << c.name;
}

void runlogin(slowworld& w) {
  auto& d = w.d;
  d.service.pointclient(d.w.cfg);
  d.w.cfg.fallback = {"127.0.0.1", w.spare.port()};
  loginexchange login(d.w.ctx, [] {});
  d.w.v.settext({loginform, "edt_user"}, "alice");
  d.w.v.settext({loginform, "edt_pass"}, "secret1");
  login.login();
}

void checklogin(slowworld& w) {
  EXPECT_EQ(w.lastmessage(), "服务器繁忙或此时网络质量差，请重新尝试连接或稍后再试");
  EXPECT_FALSE(w.d.w.s.loginok);
}

void runexpiry(slowworld& w) {
  auto& d = w.d;
  expirycheck check(d.w.ctx, *d.timers().datecheck, [&d] { d.d->disconnect().btn_disconnClick(); });
  d.w.s.servicehost = w.node.host();
  check.datecheckTimer();
}

void checkexpiry(slowworld& w) {
  EXPECT_EQ(w.d.w.s.servicehost, w.node.host()) << "no host answered, so none takes over";
  EXPECT_TRUE(w.d.w.v.messages().empty());
  EXPECT_TRUE(w.d.w.v.balloons().empty());
}

void connectup(testing::dialworld& d) {
  d.connect("checked");
  for (int i = 0; i < 30 && !d.w.s.vpnconnected; ++i) d.w.loop.advance(1000);
  ASSERT_TRUE(d.w.s.vpnconnected);
}

void runstatus(slowworld& w) {
  auto& d = w.d;
  statusreport report(d.w.ctx, *d.timers().statuscheck,
                      [&d] { d.d->disconnect().btn_disconnClick(); });
  connectup(d);
  d.w.s.servicehost = w.node.host();
  report.statuscheckTimer();
}

void checkstatus(slowworld& w) {
  EXPECT_TRUE(w.d.w.s.vpnconnected);
  EXPECT_TRUE(w.d.w.v.messages().empty());
}

void runlinecheck(slowworld& w) {
  w.d.w.s.servicehost = w.node.host();
  w.d.connect("checked");
}

void checklinecheck(slowworld& w) {
  EXPECT_EQ(w.d.text(statuslabel), "服务器繁忙或此时网络质量差，请更换线路或稍后再试");
  EXPECT_EQ(w.d.probe->count("ConnectEx"), 0);
  EXPECT_TRUE(w.d.controlsare(true));
}

// An account window after a login, with every field filled in as a user would.
void runwindow(slowworld& w, accountkind kind, std::string TSessionState::*url,
               const std::vector<formfield>& typed) {
  auto& s = w.d.w.s;
  s.servicehost = w.node.host();
  s.*url = "http://" + w.node.host() + "/made/at/login";
  accountwindow window(s, w.d.w.cfg, w.d.w.v, w.d.w.http);
  for (const auto& [field, value] : typed) w.d.w.v.settext({accountformname(kind), field}, value);
  window.submit(kind);
}

void runpassword(slowworld& w) {
  runwindow(w, accountkind::password, &TSessionState::passwordurl,
            {{"UserID", "alice"},
             {"Upassword", "secret1"},
             {"Upassword1", "newpass1"},
             {"Upassword2", "newpass1"}});
}

void checkpassword(slowworld& w) {
  EXPECT_EQ(w.lastmessage(), "修改失败，请稍后再试");
}

void runregistration(slowworld& w) {
  runwindow(w, accountkind::registration, &TSessionState::registerurl,
            {{"UserID", "newuser1"},
             {"Upassword", "newpass1"},
             {"Upassword2", "newpass1"},
             {"User_Mobile", "13800000000"}});
}

void checkregistration(slowworld& w) {
  EXPECT_EQ(w.lastmessage(), "注册失败，请再试");
}

const slowcase cases[] = {
    {"login", behaviour::silent, behaviour::trickling, 2 * postms, 2, runlogin, checklogin},
    {"expirycheck", behaviour::trickling, behaviour::silent, 2 * postms, 2, runexpiry, checkexpiry},
    {"statusreportsilent", behaviour::silent, behaviour::silent, postms, 1, runstatus, checkstatus},
    {"statusreporttrickling", behaviour::trickling, behaviour::silent, postms, 1, runstatus,
     checkstatus},
    {"linechecksilent", behaviour::silent, behaviour::silent, linecheckms, 1, runlinecheck,
     checklinecheck},
    {"linechecktrickling", behaviour::trickling, behaviour::silent, linecheckms, 1, runlinecheck,
     checklinecheck},
    {"passwordwindowtrickling", behaviour::trickling, behaviour::silent, postms, 1, runpassword,
     checkpassword},
    {"registrationwindowsilent", behaviour::silent, behaviour::silent, postms, 1, runregistration,
     checkregistration},
};

class slowhosts : public ::testing::TestWithParam<slowcase> {};

TEST_P(slowhosts, theexchangegivesupwithinitstimeout) {
  const slowcase& c = GetParam();
  slowworld w(c.first, c.backup);
  const auto took = testing::timed([&] { c.run(w); });
  EXPECT_EQ(w.node.connections(), 1);
  EXPECT_EQ(w.contacted(), c.hostsasked);
  EXPECT_LT(took.count(), c.deadlinems + marginms);
  c.check(w);
}

INSTANTIATE_TEST_SUITE_P(exchanges, slowhosts, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvin
