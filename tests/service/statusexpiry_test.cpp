// Status reports and the expiry check on a dialled link: virtual time, the simulated
// dial-up layer, and the stand-in service or a scripted back end on loopback.

#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "common/badhost.h"
#include "dialer/dialworld.h"
#include "service/accountforms.h"
#include "service/endpoints.h"
#include "service/expirycheck.h"
#include "service/statusreport.h"
#include "support/chinese.h"

namespace quorvin {
namespace {

using namespace dialctl;
using namespace std::chrono_literals;

constexpr int reportms = 218000;
constexpr int checkms = 900000;

// A back end on loopback that answers each endpoint with a body the test sets, in the
// service's code page, and keeps every form it receives.
class scriptedservice {
 public:
  struct received {
    std::string path;
    std::string body;
  };

  explicit scriptedservice(codepage legacy = codepage(testing::standinconfig().codepage))
      : legacy_(std::move(legacy)) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_);
      got_.push_back({req.path, req.body});
      for (const auto& [part, body] : answers_) {
        if (req.path.find(part) != std::string::npos) {
          res.set_content(legacy_.encode(body), "text/html");
          return;
        }
      }
      res.set_content("ok", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~scriptedservice() {
    server_.stop();
    thread_.join();
  }

  // Requests whose path contains `part` get `body`.
  void answer(const std::string& part, const std::string& body) {
    std::lock_guard lock(m_);
    answers_[part] = body;
  }
  std::vector<received> requests(const std::string& part) {
    std::lock_guard lock(m_);
    std::vector<received> out;
    for (const auto& r : got_) {
      if (r.path.find(part) != std::string::npos) out.push_back(r);
    }
    return out;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  codepage legacy_;
  httplib::Server server_;
  std::thread thread_;
  std::mutex m_;
  std::map<std::string, std::string> answers_;
  std::vector<received> got_;
  int port_ = 0;
};

// A loopback address where nothing listens.
std::string deadhost() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// The form's names in order and its values by name.
std::vector<std::pair<std::string, std::string>> formof(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  slotarray<10> pairs;
  strings(body).split10(pairs, "&");
  for (const auto& p : pairs) {
    if (p.empty()) continue;
    const auto eq = p.find('=');
    out.emplace_back(p.substr(0, eq), eq == std::string::npos ? "" : p.substr(eq + 1));
  }
  return out;
}

class reports : public ::testing::Test {
 protected:
  explicit reports(const std::string& seed = testing::dialseed()) : d(seed) {
    d.w.s.backuphost = d.service.fallback();
    status = std::make_unique<statusreport>(d.w.ctx, *d.timers().statuscheck,
                                            [this] { d.d->disconnect().btn_disconnClick(); });
    expiry = std::make_unique<expirycheck>(d.w.ctx, *d.timers().datecheck,
                                           [this] { d.d->disconnect().btn_disconnClick(); });
  }

  // Connects to `line` and returns the tick the link was seen up.
  std::int64_t connectup(const std::string& line = "checked") {
    d.connect(line);
    for (int i = 0; i < 30 && !s.vpnconnected; ++i) d.w.loop.advance(1000);
    EXPECT_TRUE(s.vpnconnected) << line;
    return d.w.loop.tickms();
  }
  void advanceto(std::int64_t tick) { d.w.loop.advance(tick - d.w.loop.tickms()); }

  // Stand-in log lines of one endpoint on one of its ports.
  int servedreports(const char* role = "primary") {
    int n = 0;
    for (const auto& line : d.service.loglines()) {
      n += line.rfind(role, 0) == 0 && line.find("statuscheckquorvin125") != std::string::npos;
    }
    return n;
  }
  int serveddatechecks(const char* role = "primary") {
    int n = 0;
    for (const auto& line : d.service.loglines()) {
      n += line.rfind(role, 0) == 0 && line.find("datecheckquorvin125") != std::string::npos;
    }
    return n;
  }

  testing::dialworld d;
  TSessionState& s = d.w.s;
  recordingview& v = d.w.v;
  std::unique_ptr<statusreport> status;
  std::unique_ptr<expirycheck> expiry;
};

TEST_F(reports, NothingIsReportedForALinkDialledWithTheAccountsOwnCredentials) {
  connectup("direct");
  ASSERT_TRUE(s.owncredentials);
  EXPECT_FALSE(d.timers().statuscheck->active());
  EXPECT_FALSE(d.timers().datecheck->active());
  d.w.loop.advance(2 * checkms);
  EXPECT_TRUE(s.vpnconnected);
  EXPECT_EQ(servedreports(), 0);
  EXPECT_EQ(serveddatechecks(), 0);
}

TEST_F(reports, TheFirstReportComesOneIntervalAfterTheLinkCameUp) {
  const std::int64_t up = connectup();
  ASSERT_FALSE(s.owncredentials);
  advanceto(up + reportms - 1);
  EXPECT_EQ(servedreports(), 0);
  d.w.loop.advance(1);
  EXPECT_EQ(servedreports(), 1);
  advanceto(up + 4 * reportms);
  EXPECT_EQ(servedreports(), 4);

  // The expiry check keeps its own pace.
  advanceto(up + checkms - 1);
  EXPECT_EQ(serveddatechecks(), 0);
  d.w.loop.advance(1);
  EXPECT_EQ(serveddatechecks(), 1);
  EXPECT_TRUE(s.vpnconnected);
}

TEST_F(reports, AReportCarriesTheEightFieldsInOrder) {
  scriptedservice back;
  back.answer("statuscheck", "ok");
  const std::int64_t up = connectup();
  const std::int64_t dialled = d.probe->dialticks.at(0);
  s.servicehost = back.host();
  advanceto(up + reportms);

  const auto got = back.requests("statuscheck");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/sysadmin/useradmin/statuscheckquorvin125.php");
  const auto form = formof(got[0].body);
  std::vector<std::string> names;
  for (const auto& [name, value] : form) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"serverip", "userpeerip", "clientip", "uniqueid",
                                             "username", "xmitdata", "recvdata", "onlinetime"}));
  ASSERT_EQ(form.size(), 8u);
  EXPECT_EQ(form[0].second, "10.1.0.2");  // set at connect; the entry is gone
  EXPECT_EQ(form[1].second, s.userpeerip);
  EXPECT_EQ(form[2].second.rfind("10.77.", 0), 0u) << form[2].second;
  EXPECT_EQ(form[3].second, s.uniqueid);
  EXPECT_EQ(form[4].second, "alice");
  EXPECT_GT(std::stoll(form[5].second), 0);
  EXPECT_GT(std::stoll(form[6].second), std::stoll(form[5].second));
  EXPECT_EQ(form[7].second, std::to_string(up + reportms - dialled));
}

TEST_F(reports, OnlineTimePastTheThirtyTwoBitRangeIsSentWhole) {
  scriptedservice back;
  const std::int64_t up = connectup();
  const std::int64_t dialled = d.probe->dialticks.at(0);
  s.servicehost = back.host();
  // As if the link had been up for sixty days.
  s.connecttime -= std::chrono::hours(24 * 60);
  advanceto(up + reportms);
  const auto got = back.requests("statuscheck");
  ASSERT_EQ(got.size(), 1u);
  const std::int64_t expected = 60LL * 86400000 + (up + reportms - dialled);
  ASSERT_GT(expected, std::int64_t{1} << 32);
  EXPECT_EQ(formof(got[0].body).at(7),
            (std::pair<std::string, std::string>{"onlinetime", std::to_string(expected)}));
}

TEST_F(reports, TheLimitCodeEndsTheLink) {
  // Two other computers of the account are online already.
  httpclient http(codepage(d.service.config().codepage));
  for (const char* other : {"pc-one", "pc-two"}) {
    ASSERT_EQ(http.post(d.service.url(endpointpath(endpointid::statuscheck, 1)),
                        {{"uniqueid", other}, {"username", "alice"}})
                  .body,
              "ok");
  }
  const std::int64_t up = connectup();
  advanceto(up + reportms);

  EXPECT_FALSE(s.vpnconnected);
  EXPECT_TRUE(d.controlsare(true));
  EXPECT_EQ(d.text(statuslabel), "已经断开");
  ASSERT_EQ(v.messages().size(), 1u);
  EXPECT_EQ(v.messages()[0].text, "您的帐户已经超出在线电脑连接数，请检查以前的连接是否断开");
  EXPECT_EQ(v.messages()[0].caption, d.w.ctx.title());
  EXPECT_FALSE(d.timers().statuscheck->active());
  EXPECT_FALSE(d.timers().datecheck->active());
  EXPECT_EQ(d.probe->sim().connectioncount(), 0u);

  advanceto(up + 10 * reportms);
  EXPECT_EQ(servedreports(), 3);  // the two others and ours, no more
}

TEST_F(reports, OnlyTheWholeBodyIsTheLimitCode) {
  scriptedservice back;
  const std::string limit = d.service.config().limitcode;
  s.langmode = 2;
  connectup();
  s.servicehost = back.host();
  for (const std::string& body :
       {limit + "\r\n", limit + "\n", " " + limit, limit.substr(1), std::string("ok")}) {
    back.answer("statuscheck", body);
    d.w.loop.advance(reportms);
    EXPECT_TRUE(s.vpnconnected) << body;
  }
  EXPECT_TRUE(v.messages().empty());

  back.answer("statuscheck", limit);
  d.w.loop.advance(reportms);
  EXPECT_FALSE(s.vpnconnected);
  EXPECT_EQ(d.text(statuslabel), "Disconnected");
  ASSERT_EQ(v.messages().size(), 1u);
  EXPECT_EQ(v.messages()[0].text,
            "Your account has been beyond the online computer connection number, please check "
            "the previous connection is disconnected");
  EXPECT_EQ(back.requests("statuscheck").size(), 6u);
}

TEST_F(reports, NoReportWhileTheLinkIsNotConnectedAndFailuresAreQuiet) {
  scriptedservice back;
  const std::int64_t up = connectup();
  s.servicehost = back.host();
  // The link reads as not connected just when the report is due.
  advanceto(up + reportms - 1);
  d.probe->forcedstate = rasnone;
  d.w.loop.advance(1);
  d.probe->forcedstate.reset();
  EXPECT_TRUE(back.requests("statuscheck").empty());
  EXPECT_TRUE(s.vpnconnected);

  // A host that does not answer: nothing shown, the timer goes on.
  s.servicehost = deadhost();
  d.w.loop.advance(reportms);
  EXPECT_TRUE(d.timers().statuscheck->active());
  EXPECT_TRUE(v.messages().empty());
  s.servicehost = back.host();
  d.w.loop.advance(reportms);
  EXPECT_EQ(back.requests("statuscheck").size(), 1u);
}

class expirycodes : public reports {};

TEST_F(expirycodes, EachCodeEndsTheLinkWithItsMessage) {
  struct row {
    int langmode;
    const char* body;
    const char* status;
    const char* message;
  };
  const row rows[] = {
      {2, "expire", "Disconnected", "This account has expired, please recharge in time to use"},
      {2, "useup", "Disconnected",
       "This account free test time has run out, please register normal account"},
      {2, "error", "Disconnected", "This account  exist error, please contact customer service"},
      {1, "expire", "已经断开", "此帐户已过期，请及时充值后才能使用此功能"},
      {1, "useup", "已经断开", "此帐户免费测试时间已经用完，请注册正式帐户"},
      {1, "error", "已经断开", "此帐户存在错误，请联系客服人员"},
  };
  scriptedservice back;
  for (const auto& r : rows) {
    s.langmode = r.langmode;
    s.servicehost = d.service.primary();
    const std::int64_t up = connectup();
    s.servicehost = back.host();
    back.answer("datecheck", r.body);
    const std::size_t before = v.messages().size();
    advanceto(up + checkms);
    EXPECT_FALSE(s.vpnconnected) << r.body;
    EXPECT_TRUE(d.controlsare(true));
    EXPECT_EQ(d.text(statuslabel), r.status);
    ASSERT_EQ(v.messages().size(), before + 1) << r.body;
    EXPECT_EQ(v.messages().back().text, r.message);
    EXPECT_EQ(v.messages().back().caption, d.w.ctx.title());
    EXPECT_FALSE(d.timers().datecheck->active());
  }
  // Traditional Chinese: the simplified texts converted.
  s.langmode = 3;
  s.servicehost = d.service.primary();
  const std::int64_t up = connectup();
  s.servicehost = back.host();
  back.answer("datecheck", "useup");
  advanceto(up + checkms);
  EXPECT_FALSE(s.vpnconnected);
  EXPECT_EQ(d.text(statuslabel), totraditional("已经断开"));
  EXPECT_EQ(v.messages().back().text, totraditional("此帐户免费测试时间已经用完，请注册正式帐户"));
  EXPECT_NE(d.text(statuslabel), "已经断开");

  EXPECT_EQ(back.requests("datecheckquorvin125_en.php").size(), 3u);
  EXPECT_EQ(back.requests("datecheckquorvin125_tw.php").size(), 1u);
  EXPECT_EQ(back.requests("datecheckquorvin125.php").size(), 3u);
}

TEST_F(expirycodes, ACodeFollowedByALineBreakIsNotTheCode) {
  scriptedservice back;
  const std::int64_t up = connectup();
  s.servicehost = back.host();
  back.answer("datecheck", "expire\n");
  advanceto(up + 2 * checkms);
  EXPECT_TRUE(s.vpnconnected);
  EXPECT_TRUE(v.messages().empty());
  EXPECT_TRUE(v.balloons().empty());
  const auto got = back.requests("datecheck");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, "UserID=alice&Upassword=secret1");
}

TEST_F(expirycodes, AnAccountThatRunsOutWhileOnlineIsDisconnected) {
  const std::int64_t up = connectup();
  advanceto(up + checkms);
  EXPECT_TRUE(s.vpnconnected);
  d.service.advance(std::chrono::hours(24 * 31));  // alice had 30 days left
  advanceto(up + 2 * checkms);
  EXPECT_FALSE(s.vpnconnected);
  ASSERT_EQ(v.messages().size(), 1u);
  EXPECT_EQ(v.messages()[0].text, "此帐户已过期，请及时充值后才能使用此功能");
}

class notices : public reports {
 protected:
  // Balloons of the expiry notice, not those of a lost link.
  std::size_t noticeballoons() {
    std::size_t n = 0;
    for (const auto& b : v.balloons()) n += b.title == "过期提醒" || b.title == "Expired prompt";
    return n;
  }
};

TEST_F(notices, TheMarkerOfTheLanguageWithFewDaysShowsTheBalloon) {
  struct row {
    int langmode;
    std::string body;
    std::string balloon;  // empty: none
  };
  const std::string twmarker = totraditional("剩余天数");
  const row rows[] = {
      {2, "remaind day:3", "Your Account remaind day:3day,please top up in time"},
      {2, "remaind day:4", ""},
      {2, "Remaind Day:0", "Your Account remaind day:0day,please top up in time"},
      {2, "REMAIND DAY:-2", "Your Account remaind day:-2day,please top up in time"},
      {2, "Your remaind day is:+1", "Your Account remaind day:+1day,please top up in time"},
      {2, "remaind day:3:extra", "Your Account remaind day:3day,please top up in time"},
      {2, "remaind days:1", "Your Account remaind day:1day,please top up in time"},
      {2, "remaind day:3\r\n", ""},
      {2, "remaind day:three", ""},
      {2, "remaind day:", ""},
      {2, "remaind day:99999999999", ""},
      {2, "remain day:1", ""},
      {2, "剩余天数:1", ""},
      {1, "剩余天数:-1", "您的帐户剩余天数为-1天，请及时充值"},
      {1, "您的剩余天数:2", "您的帐户剩余天数为2天，请及时充值"},
      {1, "剩余天数:5", ""},
      {1, "remaind day:1", ""},
      {1, twmarker + ":1", ""},
      {3, twmarker + ":2", totraditional("您的帐户剩余天数为2天，请及时充值")},
      {3, "剩余天数:2", ""},
  };
  scriptedservice back;
  const std::int64_t up = connectup();
  s.servicehost = back.host();
  std::int64_t at = up;
  for (const auto& r : rows) {
    s.langmode = r.langmode;
    s.datecheckcount = 0;
    back.answer("datecheck", r.body);
    const std::size_t before = v.balloons().size();
    at += checkms;
    advanceto(at);
    if (r.balloon.empty()) {
      EXPECT_EQ(v.balloons().size(), before) << r.body;
      EXPECT_EQ(s.datecheckcount, 0) << r.body;
      continue;
    }
    ASSERT_EQ(v.balloons().size(), before + 1) << r.body;
    const auto& b = v.balloons().back();
    EXPECT_EQ(b.text, r.balloon);
    EXPECT_EQ(b.title, pick(r.langmode, {"Expired prompt", "过期提醒"}));
    EXPECT_EQ(b.icon, msgicon::information);
    EXPECT_EQ(b.timeoutms, 10000);
    EXPECT_EQ(s.datecheckcount, 1);
  }
  EXPECT_TRUE(s.vpnconnected);
  EXPECT_TRUE(v.messages().empty());
}

TEST_F(notices, AtMostTwoBalloonsPerLinkAndTwoMoreAfterAReconnect) {
  scriptedservice back;
  back.answer("datecheck", "剩余天数:2");
  std::int64_t up = connectup();
  s.servicehost = back.host();
  advanceto(up + 4 * checkms);
  EXPECT_EQ(back.requests("datecheck").size(), 4u);
  EXPECT_EQ(noticeballoons(), 2u);
  EXPECT_EQ(s.datecheckcount, 2);

  // The link is lost and dialled again.
  d.probe->sim().DisconnectEx(s.connhandle, 0);
  s.servicehost = d.service.primary();
  for (int i = 0; i < 40 && (s.vpnconnected || d.enabled(btn_conn) == false); ++i) {
    d.w.loop.advance(1000);
  }
  ASSERT_FALSE(s.vpnconnected);
  EXPECT_EQ(s.datecheckcount, 0);
  up = connectup();
  s.servicehost = back.host();
  advanceto(up + 3 * checkms);
  EXPECT_EQ(back.requests("datecheck").size(), 7u);
  EXPECT_EQ(noticeballoons(), 4u);
}

TEST_F(notices, AReachableBackupHostTakesOverForTheRestOfTheRun) {
  const std::int64_t up = connectup();
  const std::string backup = s.backuphost;
  s.servicehost = deadhost();
  advanceto(up + 4 * reportms);
  EXPECT_EQ(servedreports("primary") + servedreports("fallback"), 0);

  advanceto(up + checkms);
  EXPECT_EQ(s.servicehost, backup);
  EXPECT_EQ(serveddatechecks("fallback"), 1);
  advanceto(up + 5 * reportms);
  EXPECT_EQ(servedreports("fallback"), 1);
  EXPECT_TRUE(s.vpnconnected);
}

// The node the login used answers the expiry check with a redirect: no answer, so the
// check moves to the backup, and the account windows follow it there.
TEST_F(notices, AfterTheCheckMovesToTheBackupTheAccountWindowsPostThere) {
  testing::badhost oldnode(testing::badhost::behaviour::moved, "moved");
  s.servicehost = oldnode.host();
  // What the login left behind.
  s.passwordurl = "http://" + oldnode.host() + "/sysadmin/useradmin/mypass_savequorvin125.php";
  expiry->datecheckTimer();
  ASSERT_EQ(s.servicehost, d.service.fallback());
  EXPECT_EQ(oldnode.connections(), 1);
  EXPECT_EQ(serveddatechecks("fallback"), 1);

  accountwindow windows(s, d.w.cfg, v, d.w.http);
  for (const auto& [field, value] : std::vector<formfield>{{"UserID", "alice"},
                                                           {"Upassword", "secret1"},
                                                           {"Upassword1", "newpass1"},
                                                           {"Upassword2", "newpass1"}}) {
    v.settext({"TForm4", field}, value);
  }
  windows.submit(accountkind::password);
  ASSERT_FALSE(v.messages().empty());
  EXPECT_EQ(v.messages().back().text, "修改成功");
  EXPECT_EQ(oldnode.connections(), 1) << "the old node was asked again";
  int changes = 0;
  for (const auto& line : d.service.loglines()) {
    changes += line.rfind("fallback", 0) == 0 && line.find("mypass_save") != std::string::npos;
  }
  EXPECT_EQ(changes, 1);
}

TEST_F(notices, WhenBothHostsFailNothingHappens) {
  const std::int64_t up = connectup();
  const std::string dead = deadhost();
  s.servicehost = dead;
  s.backuphost = deadhost();
  advanceto(up + checkms);
  EXPECT_EQ(s.servicehost, dead);
  EXPECT_TRUE(s.vpnconnected);
  EXPECT_TRUE(v.messages().empty());
  EXPECT_TRUE(v.balloons().empty());
  EXPECT_TRUE(d.timers().datecheck->active());
}

}  // namespace
}  // namespace quorvin
