// The connect flow against the stand-in service and the simulated dial-up layer, on
// virtual time.
#include <gtest/gtest.h>

#include "backends/sim/simresolver.h"
#include "dialer/dialworld.h"
#include "support/chinese.h"

namespace quorvin {
namespace {

using namespace dialctl;
using testing::dialworld;

constexpr const char* rasmankey = "SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";

class connecttest : public ::testing::Test {
 protected:
  dialworld d;
  recordingview& v = d.w.v;
  TSessionState& s = d.w.s;
};

TEST_F(connecttest, ADialThatComesUpShowsConnectedThenOnlineTimeAndTraffic) {
  d.connect("direct");
  // Connecting: the line's controls are off, the dial has started.
  EXPECT_TRUE(d.controlsare(false));
  EXPECT_FALSE(d.enabled(btn_conn));
  EXPECT_EQ(d.text(statuslabel), "正在建立连接");
  EXPECT_EQ(d.text(panel0), "正在建立连接");
  EXPECT_EQ(d.text(linelabel), "连接线路：direct");
  EXPECT_NE(s.connhandle, 0u);
  EXPECT_EQ(s.serverip, "10.1.0.1");
  EXPECT_EQ(s.linetype, "1");
  EXPECT_TRUE(s.owncredentials);
  ASSERT_TRUE(d.probe->sim().hasentry(s.entryname));
  EXPECT_EQ(d.probe->sim().entryprops(s.entryname)->LocalPhoneNumber, "10.1.0.1");
  EXPECT_EQ(s.entryname, formatentryname(d.w.loop.now()));
  ASSERT_EQ(s.uniqueid.size(), formatsessiontime(d.w.loop.now()).size() + 8);
  EXPECT_EQ(s.uniqueid.substr(0, s.uniqueid.size() - 8), formatsessiontime(d.w.loop.now()));
  EXPECT_TRUE(d.timers().dialupstatus->active());
  EXPECT_TRUE(d.timers().dialupcheck->active());
  EXPECT_TRUE(d.timers().rast12->active());
  EXPECT_EQ(s.connecttime, d.w.loop.now());

  // The dial comes up after 1.5 s; the next tick of the watcher sees it.
  d.w.loop.advance(1999);
  EXPECT_FALSE(s.vpnconnected);
  d.w.loop.advance(1);
  EXPECT_TRUE(s.vpnconnected);
  EXPECT_EQ(d.text(statuslabel), "连接成功");
  EXPECT_EQ(v.at(statuslabel).color, alertred);
  EXPECT_EQ(d.text(panel0), "服务器连接成功");
  EXPECT_FALSE(d.enabled(btn_speed));
  EXPECT_FALSE(d.enabled(vt1));
  EXPECT_FALSE(d.enabled(btn_conn));
  EXPECT_TRUE(d.enabled(btn_disconn));
  // The entry is gone once the outcome is known; the watcher is on.
  EXPECT_FALSE(d.probe->sim().hasentry(s.entryname));
  EXPECT_TRUE(d.timers().autodialstatus->active());
  EXPECT_FALSE(d.timers().dialupstatus->active());
  EXPECT_FALSE(d.timers().dialupcheck->active());
  // Own credentials: no status reports, no expiry check.
  EXPECT_FALSE(d.timers().statuscheck->active());
  EXPECT_FALSE(d.timers().datecheck->active());

  // rast12 at 4 s and 8 s: up for 6.5 s at 1500 B/s out and 12000 B/s in.
  d.w.loop.advance(6000);
  const std::string shown = "已加速:10KB/78KB  在线时间:00:00:08";
  EXPECT_EQ(d.text(datalabel), shown);
  EXPECT_EQ(d.text(panel1), shown);
  EXPECT_EQ(v.at(datalabel).color, alertred);
  EXPECT_EQ(v.at(linelabel).color, alertred);
  EXPECT_EQ(d.text(linelabel), "连接线路：direct");
  EXPECT_EQ(d.text(statuslabel), "连接成功");
}

// Without a resolver that routes lookups by link, lookups bypass the VPN: the user is
// told once a run, in their language, and what fixes it.
TEST(connectlookups, WithoutTheResolverTheFirstLinkSaysLookupsBypassTheVpnOnceARun) {
  struct caseof {
    int langmode;
    const char* absent;  // why the resolver does not run; "" when it does
    std::string title, text;
  };
  const caseof table[] = {
      {2, "systemd-resolved is not running", "Name lookups",
       "Name lookups go through the local network, not the VPN: systemd-resolved is not "
       "running. Installing the package systemd-resolved fixes this."},
      {1, "systemd-resolved is not running", "域名查询",
       "域名查询经过本地网络，没有经过VPN：systemd-resolved没有运行。安装systemd-resolved软件包即可"
       "解决。"},
      {3, "systemd-resolved is not running", "域名查詢",
       "域名查詢經過本地網絡，沒有經過VPN：systemd-resolved沒有運行。安裝systemd-resolved軟件包即可"
       "解決。"},
      {1, "", "", ""},
  };
  for (const caseof& c : table) {
    SCOPED_TRACE(c.langmode);
    dialworld d;
    auto r = std::make_unique<simresolver>();
    r->absent = c.absent;
    d.w.machine.dns = std::move(r);
    d.w.s.langmode = c.langmode;
    d.connect("direct");
    d.w.loop.advance(2000);
    ASSERT_TRUE(d.w.s.vpnconnected);
    // The connection's own panel keeps saying so.
    EXPECT_EQ(d.text(panel0), c.langmode == 2 ? "Connected" : c.langmode == 3 ? "服務器連接成功"
                                                                                : "服务器连接成功");
    const auto told = [&] {
      std::vector<std::string> out;
      for (const auto& b : d.w.v.balloons())
        if (b.title == c.title && b.icon == msgicon::warning) out.push_back(b.text);
      return out;
    };
    EXPECT_EQ(told(), c.text.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{c.text});
    // Not again in the same run.
    d.w.v.fire(btn_disconn, uievent::click);
    d.w.loop.advance(5000);
    d.connect("direct");
    d.w.loop.advance(2000);
    ASSERT_TRUE(d.w.s.vpnconnected);
    EXPECT_EQ(told().size(), c.text.empty() ? 0u : 1u);
  }
}

TEST_F(connecttest, EnglishTextsWhileConnected) {
  s.langmode = 2;
  d.connect("direct");
  EXPECT_EQ(d.text(panel0), "Connecting....");
  EXPECT_EQ(d.text(statuslabel), "Connecting...");
  EXPECT_EQ(d.text(linelabel), "Line:direct");
  d.w.loop.advance(2000);
  EXPECT_EQ(d.text(statuslabel), "Connected");
  EXPECT_EQ(d.text(panel0), "Connected");
  d.w.loop.advance(2000);
  EXPECT_EQ(d.text(datalabel), "Data:4KB/30KB  Time:00:00:04");
}

TEST_F(connecttest, TraditionalChineseConvertsTheFixedPiecesOnly) {
  s.langmode = 3;
  d.connect("direct");
  EXPECT_EQ(d.text(linelabel), totraditional("连接线路：") + "direct");
  d.w.loop.advance(4000);
  EXPECT_EQ(d.text(statuslabel), totraditional("连接成功"));
  EXPECT_EQ(d.text(datalabel),
            totraditional("已加速:") + "4KB/30KB" + totraditional("  在线时间:") + "00:00:04");
}

TEST_F(connecttest, AWrongPasswordFails691InBothLanguages) {
  for (int lang : {2, 1}) {
    dialworld fresh;
    fresh.w.s.langmode = lang;
    fresh.signin("alice", "secret1");
    fresh.w.s.password = "not-the-password";
    fresh.connect("direct");
    fresh.w.loop.advance(2000);
    EXPECT_EQ(fresh.text(statuslabel), lang == 2
                                           ? "Error:691 Username or password cannot be verified"
                                           : "错误：691 用户名和密码无法验证");
    EXPECT_FALSE(fresh.w.s.vpnconnected);
    EXPECT_TRUE(fresh.controlsare(true));
    EXPECT_FALSE(fresh.probe->sim().hasentry(fresh.w.s.entryname));
    EXPECT_EQ(fresh.w.s.connhandle, 0u);
    for (auto* t : {fresh.timers().dialupstatus.get(), fresh.timers().dialupcheck.get(),
                    fresh.timers().rast12.get(), fresh.timers().autodialstatus.get()}) {
      EXPECT_FALSE(t->active());
    }
    EXPECT_EQ(fresh.probe->count("ResetPerfStats"), 1);
  }
}

TEST_F(connecttest, FailureCodesFromTheServers) {
  struct row {
    const char* line;
    int lang;
    std::string text;
  };
  const row rows[] = {
      {"fail691", 2, "Error:691 Username or password cannot be verified"},
      {"fail691", 1, "错误：691 用户名和密码无法验证"},
      {"fail720", 2, "Error:720 Unable to connect, please replace the line"},
      {"fail602", 2, "Error:602 Unable to connect, please replace the line"},
      {"fail800", 1, "错误：800 可能您的网络有限制或此线路存在故障"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    dialworld fresh;
    fresh.w.s.langmode = r.lang;
    fresh.connect(r.line);
    fresh.w.loop.advance(3000);  // the code arrives with the 3 s dial; this tick sees it
    EXPECT_EQ(fresh.text(statuslabel), r.text);
    EXPECT_TRUE(fresh.controlsare(true));
    EXPECT_FALSE(fresh.timers().dialupstatus->active());
  }
}

TEST_F(connecttest, AHangingDialIsSettledByTheTimeOutAt17Seconds) {
  d.connect("hanging");
  d.w.loop.advance(16999);
  EXPECT_EQ(d.text(statuslabel), "正在建立连接");
  EXPECT_EQ(v.at(statuslabel).color, alertred);
  EXPECT_TRUE(d.controlsare(false));
  EXPECT_EQ(d.probe->sim().connectioncount(), 1u);
  d.w.loop.advance(1);
  EXPECT_EQ(d.text(statuslabel), "不能连接，请更换其它线路再试");
  EXPECT_TRUE(d.controlsare(true));
  EXPECT_FALSE(s.vpnconnected);
  EXPECT_EQ(d.probe->sim().connectioncount(), 0u);
  EXPECT_FALSE(d.probe->sim().hasentry(s.entryname));
  EXPECT_FALSE(d.timers().dialupcheck->active());
  EXPECT_FALSE(d.timers().rast12->active());
  // The outcome watcher runs on, as it does.
  EXPECT_TRUE(d.timers().dialupstatus->active());
}

TEST_F(connecttest, State601KeepsWaitingAnd602Fails) {
  d.connect("hanging");
  d.probe->forcedstate = 601;
  d.w.loop.advance(3000);
  EXPECT_EQ(d.text(statuslabel), "正在建立连接");
  EXPECT_TRUE(d.timers().dialupstatus->active());
  d.probe->forcedstate = 1001;
  d.w.loop.advance(1000);
  EXPECT_TRUE(d.timers().dialupstatus->active());
  d.probe->forcedstate = 602;
  d.w.loop.advance(1000);
  EXPECT_EQ(d.text(statuslabel), "错误：602 无法连接，请更换线路");
  EXPECT_FALSE(d.timers().dialupstatus->active());
  EXPECT_TRUE(d.controlsare(true));
}

TEST_F(connecttest, CredentialsByLineType) {
  struct row {
    const char* line;
    const char* type;
    std::string name;
    bool own;
  };
  const row rows[] = {
      {"direct", "1", "alice", true},     {"prefixed", "5", "velmora05\\alice", true},
      {"checked", "2", "qvalice", false},  // handed out by the line check
      {"checked8", "8", "qvalice", true},  // the service's name, the account's password
      {"untyped", "", "qvalice", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    dialworld fresh;
    fresh.connect(r.line);
    EXPECT_EQ(fresh.w.s.linetype, r.type);
    ASSERT_EQ(fresh.probe->dialnames.size(), 1u);
    EXPECT_EQ(fresh.probe->dialnames[0], r.name);
    EXPECT_EQ(fresh.probe->dialpasswords[0] == "secret1", r.own);
    EXPECT_EQ(fresh.w.s.owncredentials, r.own);
    const bool checked = std::string(r.type) != "1" && std::string(r.type) != "5";
    int checks = 0;
    for (const auto& line : fresh.service.loglines()) {
      checks += line.find("/ipcheckquorvin125.php user=alice") != std::string::npos;
    }
    EXPECT_EQ(checks, checked ? 1 : 0);
    // The simulated servers take every one of them.
    fresh.w.loop.advance(3000);
    EXPECT_TRUE(fresh.w.s.vpnconnected);
    EXPECT_EQ(fresh.text(statuslabel), "连接成功");
    // Handed-out passwords start the status reports and the expiry check.
    EXPECT_EQ(fresh.timers().statuscheck->active(), !r.own);
    EXPECT_EQ(fresh.timers().datecheck->active(), !r.own);
  }
}

TEST_F(connecttest, LineCheckAnswersThatGiveNoCredentials) {
  struct row {
    const char* what;
    std::string serviceextra;
    std::string user;
    std::string password;
    bool corruptkeys;
    std::string status;   // statuslabel afterwards
    std::string message;  // message box, if any
  };
  const std::string noquery = "无法向服务器查询线路信息，请重新尝试连接或稍后再试.";
  const std::string poor = "服务器繁忙或此时网络质量差，请更换线路或稍后再试";
  const row rows[] = {
      {"first separator with nothing after it", "linecheck = nopassword\n", "alice", "secret1",
       false, "连接已经断开", noquery},
      {"neither separator nor marker", "linecheck = handout\n", "alice", "secret1", true,
       "连接已经断开", noquery},
      {"empty answer", "linecheck = none\n", "alice", "secret1", false, poor, ""},
      {"the account's own empty answer", "linecheck = handout\n", "quiet", "quiet1", false, poor,
       ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    dialworld fresh(testing::dialseed(r.serviceextra));
    fresh.signin(r.user, r.password);
    if (r.corruptkeys) fresh.w.s.chainkey1 = "not-the-key";
    fresh.connect("checked");
    EXPECT_EQ(fresh.text(statuslabel), r.status);
    if (r.message.empty()) {
      EXPECT_TRUE(fresh.w.v.messages().empty());
    } else {
      ASSERT_EQ(fresh.w.v.messages().size(), 1u);
      EXPECT_EQ(fresh.w.v.messages()[0].text, r.message);
      EXPECT_EQ(fresh.w.v.messages()[0].caption, "QuorvinVPN（Quorvin国际网络加速器）12.5");
    }
    EXPECT_EQ(fresh.probe->count("PutAllEntryProps"), 0);
    EXPECT_EQ(fresh.probe->count("ConnectEx"), 0);
    EXPECT_TRUE(fresh.controlsare(true));
    EXPECT_FALSE(fresh.timers().dialupstatus->active());
  }
}

TEST_F(connecttest, TheMarkerDialsWithTheAccountsOwnCredentials) {
  dialworld own(testing::dialseed("linecheck = own\n"));
  own.connect("checked");
  ASSERT_EQ(own.probe->dialnames.size(), 1u);
  EXPECT_EQ(own.probe->dialnames[0], "alice");
  EXPECT_EQ(own.probe->dialpasswords[0], "secret1");
  EXPECT_TRUE(own.w.s.owncredentials);
}

TEST_F(connecttest, TheSilentConnectAsksTheOtherPath) {
  d.pick("checked");
  d.d->connect().btn_conn2Click();
  int silent = 0;
  int plain = 0;
  for (const auto& line : d.service.loglines()) {
    silent += line.find("/ipcheckzelta7.php") != std::string::npos;
    plain += line.find("/ipcheckquorvin125.php") != std::string::npos;
  }
  EXPECT_EQ(silent, 1);
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(d.probe->count("ConnectEx"), 1);
}

TEST_F(connecttest, AutomaticLineChangeStartsOnlyAbove29AndOnlyForTheConnectButton) {
  struct row {
    const char* aclcheck;
    const char* acltime;
    bool silent;
    bool started;
  };
  const row rows[] = {
      {"2", "29", false, false}, {"2", "30", false, true}, {"2", "30", true, false},
      {"1", "30", false, false}, {"2", "", false, false},  {"2", "abc", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.aclcheck) + "/" + r.acltime + (r.silent ? " silent" : ""));
    dialworld fresh;
    fresh.w.s.aclcheck = r.aclcheck;
    fresh.w.s.acltime = r.acltime;
    fresh.pick("direct");
    if (r.silent) {
      fresh.d->connect().btn_conn2Click();
    } else {
      fresh.d->connect().btn_connClick();
    }
    ASSERT_EQ(fresh.probe->count("ConnectEx"), 1);
    EXPECT_EQ(fresh.timers().autochangeline->active(), r.started);
    if (r.started) {
      EXPECT_EQ(fresh.timers().autochangeline->interval(), 40000);
    }
  }
}

TEST_F(connecttest, FailingGetDialParamsNeverDials) {
  for (int lang : {2, 1}) {
    dialworld fresh;
    fresh.w.s.langmode = lang;
    // The entry vanishes between writing it and loading its credentials.
    fresh.probe->beforegetdialparams = [&] {
      fresh.probe->sim().DeletePhonebook(fresh.w.s.entryname);
    };
    fresh.connect("direct");
    EXPECT_EQ(fresh.probe->count("GetDialParams"), 1);
    EXPECT_EQ(fresh.probe->count("ConnectEx"), 0);
    const std::string reason = simdialup::statetext(rasnoentry);
    EXPECT_EQ(fresh.text(statuslabel), (lang == 2 ? "Error cole:623-" : "错误代码623-") + reason);
    EXPECT_TRUE(fresh.controlsare(true));
    EXPECT_FALSE(fresh.w.s.vpnconnected);
    EXPECT_EQ(fresh.w.s.connhandle, 0u);
    EXPECT_FALSE(fresh.timers().dialupstatus->active());
    EXPECT_FALSE(fresh.timers().rast12->active());
    // The routes written for the attempt stay until a disconnect removes them.
    EXPECT_TRUE(fresh.w.s.routesadded);
  }
}

TEST_F(connecttest, EntryWritesThatFailShowTheHelpAndDisconnect) {
  for (const char* call : {"PutAllEntryProps", "PutDialProps"}) {
    SCOPED_TRACE(call);
    dialworld fresh;
    fresh.w.s.langmode = 2;
    fresh.probe->forced[call] = 87;
    fresh.connect("direct");
    ASSERT_EQ(fresh.w.v.messages().size(), 1u);
    EXPECT_EQ(
        fresh.w.v.messages()[0].text,
        "Unable to establish a connection, please try one or more of the following operation:\n\n"
        "1、Your computer is the first use of L2TP protocol to login, please reboot your "
        "computer.\n\n"
        "2、The window7 system, the need to close the client, then right click the client file "
        "select run as Administrator\n\n"
        "3、Open computer control panel -> open administrative tools -> Open Service -> "
        "Telephony and server is set to automatic and start\n\n"
        "4、To reopen the client software");
    EXPECT_EQ(fresh.text(statuslabel), "Disconected");
    EXPECT_EQ(fresh.probe->count("ConnectEx"), 0);
    EXPECT_TRUE(fresh.controlsare(true));
  }
}

TEST_F(connecttest, EmptyCatalogueValueLeavesTheControlsOff) {
  d.connect("empty");
  ASSERT_EQ(v.messages().size(), 1u);
  EXPECT_EQ(v.messages()[0].text, "发生错误，请关闭程序再重新运行");
  EXPECT_TRUE(d.controlsare(false));
  EXPECT_EQ(d.probe->count("PutAllEntryProps"), 0);
  // Only a disconnect brings them back.
  v.fire(btn_disconn, uievent::click);
  EXPECT_TRUE(d.controlsare(true));
}

TEST_F(connecttest, ABlankLineBoxOnlyTakesTheFocus) {
  d.pick("   ");
  v.fire(btn_conn, uievent::click);
  EXPECT_EQ(v.focus(), recordingview::key(IPAddrTxt));
  EXPECT_TRUE(d.controlsare(true));
  EXPECT_TRUE(d.probe->calls.empty());
}

TEST_F(connecttest, WithoutADialUpLayerTheConnectSaysSo) {
  testing::appworld bare;
  dialer lone(bare.ctx);
  bare.v.add(btn_conn);
  bare.v.settext(AreaTxt2, "TEST");
  bare.v.settext(IPAddrTxt, "direct");
  bare.s.langmode = 2;
  bare.v.fire(btn_conn, uievent::click);
  ASSERT_EQ(bare.v.messages().size(), 1u);
  EXPECT_EQ(bare.v.messages()[0].text, "this platform has no dial-up layer");
  EXPECT_TRUE(bare.v.enabled(btn_conn));
  // The other paths do nothing rather than fail.
  lone.connect().hangupentry();
  bare.v.fire(btn_disconn, uievent::click);
  bare.loop.advance(60000);
}

// This machine dials through the privileged helper; while it cannot be reached the user
// learns why and how to start it, in the window's language, and nothing is dialled.
TEST_F(connecttest, WhileTheDialUpServiceCannotBeReachedTheConnectSaysHowToStartIt) {
  const std::string why = "cannot connect to /run/quorvin/helper.sock: No such file or directory";
  struct row {
    int langmode;
    std::string text;
  };
  const row rows[] = {
      {2,
       "Dial-up on this computer goes through the privileged helper quorvin-helper, which "
       "cannot be reached (" +
           why +
           "). Start it with:\nsudo systemctl start quorvin-helper\nmake sure this user is in "
           "the group quorvin, then connect again."},
      {1, "本机拨号要通过特权助手quorvin-helper，但无法连接它（" + why +
              "）。请用以下命令启动：\nsudo systemctl start quorvin-helper\n"
              "并确认当前用户属于quorvin组，然后再连接。"},
      {3, "本機撥號要通過特權助手quorvin-helper，但無法連接它（" + why +
              "）。請用以下命令啓動：\nsudo systemctl start quorvin-helper\n"
              "並確認當前用戶屬於quorvin組，然後再連接。"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.langmode);
    dialworld world;
    world.probe->absentreason = why;
    world.w.s.langmode = r.langmode;
    world.connect("direct");
    ASSERT_EQ(world.w.v.messages().size(), 1u);
    EXPECT_EQ(world.w.v.messages()[0].text, r.text);
    EXPECT_EQ(world.w.v.messages()[0].caption, world.w.ctx.title());
    EXPECT_TRUE(world.enabled(btn_conn));
    EXPECT_FALSE(world.w.s.vpnconnected);
    EXPECT_EQ(world.probe->count("PutAllEntryProps"), 0);
    EXPECT_EQ(world.probe->count("ConnectEx"), 0);
  }
}

TEST_F(connecttest, HangupentryHangsUpAndDeletesTheEntryTwice) {
  d.connect("direct");
  const std::vector<std::string> first(d.probe->calls.begin(), d.probe->calls.begin() + 4);
  // Before the first connect the empty name is not valid: the deletions are still tried.
  EXPECT_EQ(first, (std::vector<std::string>{"ValidateName", "GetConnection", "DeletePhonebook",
                                             "DeletePhonebook"}));
  d.probe->calls.clear();
  const auto handle = s.connhandle;
  d.d->connect().hangupentry();
  EXPECT_EQ(d.probe->calls,
            (std::vector<std::string>{"DisconnectEx", "ValidateName", "GetConnection",
                                      "DeletePhonebook", "DeletePhonebook"}));
  EXPECT_EQ(s.connhandle, 0u);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(d.probe->sim().connectioncount(), 0u);
  EXPECT_FALSE(d.probe->sim().hasentry(s.entryname));
}

TEST_F(connecttest, AConnectFirstHangsUpTheEarlierConnection) {
  d.connect("direct");
  d.w.loop.advance(2000);
  ASSERT_TRUE(s.vpnconnected);
  d.connect("prefixed");
  EXPECT_EQ(d.probe->sim().connectioncount(), 1u);
  d.w.loop.advance(3000);
  EXPECT_TRUE(s.vpnconnected);
  EXPECT_EQ(s.serverip, "10.1.0.5");
}

TEST_F(connecttest, L2tpWithProhibitIpSecAlreadyOneNeedsNoPreparation) {
  d.w.reg.root(regroot::localmachine).write(rasmankey, "ProhibitIpSec", std::uint32_t{1});
  int prepared = 0;
  d.d->hooks().preparel2tp = [&] { ++prepared; };
  v.setchecked(rb_pptp, false);
  v.setchecked(rb_lp2p, true);
  d.connect("direct");
  EXPECT_TRUE(v.messages().empty());
  EXPECT_EQ(prepared, 0);
  const rasentry* e = d.probe->sim().entryprops(s.entryname);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->DeviceName, "WAN 微型端口 (L2TP)");
  EXPECT_EQ(e->VpnStrategy, vpnL2tpOnly);
  d.w.loop.advance(2000);
  EXPECT_TRUE(s.vpnconnected);
}

TEST_F(connecttest, L2tpFirstUseWritesTheValueAndPrepares) {
  int prepared = 0;
  std::string statusduringpreparation;
  d.d->hooks().preparel2tp = [&] {
    ++prepared;
    statusduringpreparation = d.text(statuslabel);
  };
  s.langmode = 2;
  v.setchecked(rb_pptp, false);
  v.setchecked(rb_lp2p, true);
  d.connect("direct");
  ASSERT_EQ(v.messages().size(), 1u);
  EXPECT_EQ(v.messages()[0].text,
            "1、Setting L2TP parameters, please wait for 10 seconds\n\n"
            "2、If there is a special problem, please restart your computer");
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(statusduringpreparation, "Setting L2TP parameters, please wait for 10 seconds...");
  const auto value = d.w.reg.root(regroot::localmachine).read(rasmankey, "ProhibitIpSec");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(std::get<std::uint32_t>(*value), 1u);
  EXPECT_EQ(d.probe->sim().entryprops(s.entryname)->VpnStrategy, vpnL2tpOnly);
}

TEST_F(connecttest, L2tpWithoutTheRasKeyGoesOnAsPptp) {
  dialworld nokey(testing::dialseed(), false);
  nokey.w.v.setchecked(rb_pptp, false);
  nokey.w.v.setchecked(rb_lp2p, true);
  nokey.w.v.setchecked(sCheckBox1, true);
  nokey.connect("direct");
  ASSERT_EQ(nokey.w.v.messages().size(), 1u);
  EXPECT_EQ(nokey.w.v.messages()[0].text, "系统出错，不支持L2TP，将以PPTP模式连接");
  const rasentry* e = nokey.probe->sim().entryprops(nokey.w.s.entryname);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->DeviceName, "WAN 微型端口 (PPTP)");
  EXPECT_EQ(e->VpnStrategy, vpnPptpOnly);
  // The fallback is a PPTP entry, so the 128-bit box counts.
  EXPECT_EQ(e->EncryptionType, encrypt128bit);
  // Nothing was written to a key that is not there.
  EXPECT_FALSE(nokey.w.reg.root(regroot::localmachine).keyexists(rasmankey));
}

TEST_F(connecttest, The128BitBoxMakesA128BitEntryForPptpOnly) {
  d.w.reg.root(regroot::localmachine).write(rasmankey, "ProhibitIpSec", std::uint32_t{1});
  for (bool l2tp : {false, true}) {
    v.setchecked(rb_pptp, !l2tp);
    v.setchecked(rb_lp2p, l2tp);
    v.setchecked(sCheckBox1, true);
    d.connect("direct");
    const rasentry* e = d.probe->sim().entryprops(s.entryname);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->EncryptionType, l2tp ? encryptOptional : encrypt128bit);
    EXPECT_EQ(e->has(raseo::requirepap), l2tp);
    EXPECT_TRUE(e->has(raseo::previewuserpw | raseo::previewphonenumber));
    EXPECT_EQ(e->DeviceType, "vpn");
    EXPECT_EQ(e->PType, typeVNP);
    d.d->connect().hangupentry();
  }
}

TEST_F(connecttest, RoutesAreWrittenOnceByModeAndRemovedWhenTheDialFails) {
  int added = 0;
  int removed = 0;
  d.d->hooks().addroutes = [&] { ++added; };
  d.d->hooks().delroutes = [&] { ++removed; };
  // Index 0 writes; another index with an empty text does not, but counts as written.
  v.setitems(routetype, {"全局加速", ""});
  v.setselected(routetype, 1);
  v.settext(routetype, "");
  d.connect("fail720");
  EXPECT_EQ(added, 0);
  EXPECT_TRUE(s.routesadded);
  d.w.loop.advance(3000);
  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(s.routesadded);

  v.setselected(routetype, 0);
  v.settext(routetype, "全局加速");
  d.connect("direct");
  EXPECT_EQ(added, 1);
  d.connect("direct");  // routes already written: not again
  EXPECT_EQ(added, 1);
}

TEST_F(connecttest, RouteErrorsAreSwallowed) {
  d.d->hooks().addroutes = [] { throw std::runtime_error("route table busy"); };
  d.d->hooks().delroutes = [] { throw std::runtime_error("route table busy"); };
  d.connect("fail720");
  EXPECT_TRUE(s.routesadded);
  d.w.loop.advance(3000);
  EXPECT_FALSE(s.routesadded);
  EXPECT_TRUE(d.controlsare(true));
}

TEST_F(connecttest, ProtocolLabelByLanguage) {
  const std::tuple<int, const char*, std::string> rows[] = {
      {2, "rb_pptp", "Protocol: PPTP"},
      {2, "rb_lp2p", "Protocol: L2TP"},
      {1, "rb_pptp", "协议: PPTP"},
      {1, "rb_lp2p", "协议: L2TP"},
      {3, "rb_lp2p", totraditional("协议: L2TP")},
  };
  for (const auto& [lang, button, label] : rows) {
    s.langmode = lang;
    v.fire({mainform, button}, uievent::click);
    EXPECT_EQ(d.text(protocollabel), label);
  }
}

TEST_F(connecttest, TheConnectStartsTheDelayTestsWatcherAndTakesTheFocusedRow) {
  int timer2 = 0;
  d.d->hooks().startTimer2 = [&] { ++timer2; };
  d.d->hooks().focusedline = [] { return linenoderef{7, 3}; };
  d.connect("direct");
  EXPECT_EQ(timer2, 1);
  EXPECT_EQ(s.changecursor, (linenoderef{7, 3}));
}

}  // namespace
}  // namespace quorvin
