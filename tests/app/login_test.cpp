/*
 * Tests the login exchange end to end against a test service on loopback. mainwindow::FormCreate
 * shows the login window modally, and a callback registered with onmodal types the credentials and
 * presses the button. The tests then check the session, the view's texts and message boxes, and
 * the service's request log. Other tests fill the boxes and call exchange().login() directly to
 * cover refusals, empty fields and names that need encoding. Seeds written per test change the
 * discovery answer and the service settings to cover unreachable hosts, a moved node, and forced
 * or offered updates whose download address is or is not a web address.
 */
#include "service/login.h"

#include <gtest/gtest.h>

#include "app/mainwindow.h"
#include "common/appfixture.h"
#include "common/badhost.h"
#include "service/updateprompt.h"
#include "standin/standin.h"
#include "support/strings.h"

namespace quorvin {
namespace {

constexpr ctl userbox{loginform, "edt_user"};
constexpr ctl passbox{loginform, "edt_pass"};
constexpr ctl statusline{loginform, "Label3"};

// The main window's creation with the modal login, against a stand-in on loopback.
class logintest : public ::testing::Test {
 protected:
  // The order matters. The service must exist and pointclient must have written w.cfg before
  // mainwindow is built from w.ctx. The language and route lists are filled afterwards, before any
  // login runs.
  void startservice(const std::string& seed) {
    service = std::make_unique<testing::standin>(seed);
    service->pointclient(w.cfg);
    main = std::make_unique<mainwindow>(
        w.ctx, std::make_unique<keyfilestore>(w.reg, (w.dir.path() / "key").string()));
    w.v.setitems({loginform, "lang"}, {"简体中文", "English", "繁体中文"});
    w.v.setitems({mainform, "routetype"}, {"全局加速"});
  }

  // Types into the login window and presses the login button, once per modal show.
  void typeandlogin(const std::string& user, const std::string& pass, int lang = 0) {
    // The callback runs later, when FormCreate shows the login form. It therefore captures copies
    // of the strings, not references to the caller's arguments.
    w.v.onmodal(loginform, [this, user, pass, lang] {
      w.v.setselected({loginform, "lang"}, lang);
      main->lang().langChange();
      w.v.settext(userbox, user);
      w.v.settext(passbox, pass);
      w.v.fire({loginform, "btn_login"}, uievent::click);
    });
  }

  // A seed whose service settings are `settings` (and the standard download address
  // unless `download` replaces it), with the standard accounts and lines.
  static std::string withservice(const std::string& settings,
                                 const std::string& download =
                                     "download = http://127.0.0.1:1/dl/new.exe\n") {
    // Puts its own [service] section first, then appends the standard seed with its service
    // section cut off. The substr relies on standardseed() beginning with exactly
    // servicesection(). Example: settings "version = 12.6\nupdatemode = 3\n" gives [service],
    // those two lines, the download line, directip, then the standard accounts and lines.
    return "[service]\n" + settings + download + "directip = 10.9.8.7\n" +
           testing::standardseed().substr(testing::servicesection().size());
  }

  // Counts service log lines that mention usercheck, meaning login requests that reached the
  // service. The update tests use it to show that no login request went out.
  int loginrequests() const {
    int n = 0;
    for (const auto& line : service->loglines()) {
      n += line.find("usercheck") != std::string::npos ? 1 : 0;
    }
    return n;
  }

  testing::appworld w;
  std::unique_ptr<testing::standin> service;
  std::unique_ptr<mainwindow> main;
};

TEST_F(logintest, anacceptedloginfillsthesessionandclosesthewindow) {
  startservice(testing::standardseed());
  // The spaces around the name are trimmed before the session keeps it.
  typeandlogin(" alice ", "secret1");
  ASSERT_TRUE(main->FormCreate());
  const auto& s = w.s;
  EXPECT_TRUE(s.loginok);
  EXPECT_EQ(s.username, "alice");
  EXPECT_EQ(s.password, "secret1");
  EXPECT_EQ(s.servicehost, service->primary());
  EXPECT_EQ(s.backuphost, service->fallback());
  // The register and password addresses are built on the primary host that discovery chose.
  EXPECT_EQ(s.registerurl,
            "http://" + service->primary() + "/sysadmin/useradmin/user_self_new_savequorvin125.php");
  EXPECT_EQ(s.passwordurl,
            "http://" + service->primary() + "/sysadmin/useradmin/mypass_savequorvin125.php");
  EXPECT_FALSE(s.accountinfo.empty());
  EXPECT_EQ(w.v.text({mainform, "userlabel"}), "用户名：alice  " + s.accountinfo);
  EXPECT_EQ(w.v.text({mainform, "statuslabel"}), "未连接");
  EXPECT_EQ(w.v.text({mainform, "localiplabel"}), "本地IP为：127.0.0.1");
  ASSERT_TRUE(s.linelist);
  EXPECT_EQ(s.linelist->sectionnames(), (std::vector<std::string>{"香港", "日本"}));
  ASSERT_TRUE(s.routelist);
  EXPECT_EQ(w.v.items({mainform, "routetype"}),
            (std::vector<std::string>{"全局加速", "国内", "教育"}));
  EXPECT_EQ(w.v.selected({mainform, "routetype"}), 0);
  EXPECT_FALSE(w.v.formvisible(loginform));
  EXPECT_TRUE(w.v.trayvisible());
  EXPECT_FALSE(w.v.exitcode().has_value());
  EXPECT_TRUE(w.v.messages().empty());
  // The choices are stored.
  strings4 r(w.reg);
  // Reads the stored language choice back from the current-user settings key. "0" is the
  // simplified Chinese index used by typeandlogin.
  r.setroot(regroot::currentuser);
  r.openkey(loginwindow::settingskey, false);
  r.selectvalue("savelang");
  EXPECT_EQ(r.readtext(false), "0");
}

TEST_F(logintest, refusedaccountsshowtheirmessageandkeepthewindowopen) {
  startservice(testing::standardseed());
  struct refusal {
    std::string user, pass;
    int lang;
    std::string message;
  };
  // Each case chooses its language before logging in, so the expected message and the caption
  // checked below follow that language. Index 2 gives the traditional Chinese text.
  const std::vector<refusal> cases = {
      {"alice", "wrong", 0, "用户名或密码错误"},
      {"nobody", "x", 1, "The user name or password is incorrect"},
      {"old", "oldpass", 0, "此帐户已过期，请及时充值后才能使用此功能"},
      {"old", "oldpass", 1, "This account has expired, please recharge in time to use"},
      {"trialuser", "trial1", 0, "此帐户免费测试时间已经用完，请注册正式帐户"},
      {"trialuser", "trial1", 2, "此帳戶免費測試時間已經用完，請注冊正式帳戶"},
  };
  for (const auto& c : cases) {
    w.v.setselected({loginform, "lang"}, c.lang);
    main->lang().langChange();
    w.v.settext(userbox, c.user);
    w.v.settext(passbox, c.pass);
    const auto before = w.v.messages().size();
    // login() is called directly rather than through FormCreate, so a refused login leaves the
    // window open and the loop can go on to the next case.
    main->exchange().login();
    ASSERT_EQ(w.v.messages().size(), before + 1) << c.user;
    const auto& m = w.v.messages().back();
    EXPECT_EQ(m.text, c.message);
    EXPECT_EQ(m.icon, msgicon::none);
    EXPECT_EQ(m.caption, pick(w.s.langmode, apptitle));
    EXPECT_EQ(w.v.text(statusline), c.message);
    EXPECT_EQ(w.v.focus(), "Tfrmlogin.edt_user");
    EXPECT_FALSE(w.s.loginok);
  }
}

TEST_F(logintest, emptyfieldswarnbeforeanyrequest) {
  startservice(testing::standardseed());
  // The first call has no user name. The second has only spaces, which count as empty. Its warning
  // is therefore still the name one; the password warning comes from the empty password box in a
  // later check, with focus moved to that box.
  w.v.settext(userbox, "");
  w.v.settext(passbox, "x");
  main->exchange().login();
  w.v.settext(userbox, "   ");
  w.v.settext(passbox, "");
  main->exchange().login();
  ASSERT_EQ(w.v.messages().size(), 2u);
  EXPECT_EQ(w.v.messages()[0].text, "账号不能为空");
  EXPECT_EQ(w.v.messages()[0].icon, msgicon::warning);
  EXPECT_EQ(w.v.messages()[1].text, "密码必须输入");
  EXPECT_EQ(w.v.focus(), "Tfrmlogin.edt_pass");
  EXPECT_TRUE(w.s.servicehost.empty());  // no discovery either
}

TEST_F(logintest, ananswerwithatrailingspaceisanaccountdescription) {
  // The seeded description ends in a space. The login still succeeds and the answer is kept whole
  // as the account info, space included.
  startservice(testing::standardseed() + "\n[account spaced]\npassword = pw1234\nexpires = +9\n"
                                         "description = \"error \"\n");
  typeandlogin("spaced", "pw1234");
  ASSERT_TRUE(main->FormCreate());
  EXPECT_EQ(w.s.accountinfo, "error ");
}

TEST_F(logintest, noanswerfromeitherhostendstheattemptwithoutlogin) {
  // The node named by discovery and the fallback both refuse connections.
  const testing::refusedhost node;
  const testing::refusedhost fallback;
  startservice(
      testing::standardseed("discoveryanswer = {peer}-1.2.3.4|12.5-1|" + node.host() + "|x|1\n"));
  w.cfg.fallback = {"127.0.0.1", fallback.port()};
  typeandlogin("alice", "secret1");
  EXPECT_FALSE(main->FormCreate());
  ASSERT_EQ(w.v.messages().size(), 1u);
  // With neither host answering, FormCreate returns false, the status line is hidden, exit code 0
  // is set and no line list was loaded.
  EXPECT_EQ(w.v.messages()[0].text, "服务器繁忙或此时网络质量差，请重新尝试连接或稍后再试");
  EXPECT_FALSE(w.v.visible(statusline));
  EXPECT_EQ(w.v.exitcode(), 0);
  EXPECT_FALSE(w.s.loginok);
  EXPECT_FALSE(w.s.linelist);
}

TEST_F(logintest, theretryonthebackuphostmovestheservicehost) {
  // Discovery names a node that is down; the fallback node answers the login.
  const testing::refusedhost down;
  startservice(
      testing::standardseed("discoveryanswer = {peer}-1.2.3.4|12.5-1|" + down.host() + "|x|2\n"));
  typeandlogin("alice", "secret1");
  ASSERT_TRUE(main->FormCreate());
  // The recharge address follows the host that actually answered, here the fallback.
  EXPECT_EQ(w.s.servicehost, service->fallback());
  EXPECT_EQ(w.s.rechargeurl,
            "http://" + service->fallback() + "/sysadmin/useradmin/reckon_new_savequorvin125.php");
  ASSERT_TRUE(w.s.linelist);  // the catalogue came from the new host
  EXPECT_EQ(w.s.linelist->sections().size(), 2u);
}

TEST_F(logintest, anodethatanswersmovedisnoanswerandthebackuptakesover) {
  // badhost in moved mode is asked exactly once. Its "moved" text never becomes the account info,
  // because the fallback host takes over the login and the catalogue.
  testing::badhost moved(testing::badhost::behaviour::moved, "moved");
  startservice(
      testing::standardseed("discoveryanswer = {peer}-1.2.3.4|12.5-1|" + moved.host() + "|x|2\n"));
  typeandlogin("alice", "secret1");
  ASSERT_TRUE(main->FormCreate());
  EXPECT_EQ(moved.connections(), 1);
  EXPECT_EQ(w.s.servicehost, service->fallback());
  EXPECT_NE(w.s.accountinfo, "moved");
  ASSERT_TRUE(w.s.linelist);
  EXPECT_EQ(w.s.linelist->sections().size(), 2u);
}

TEST_F(logintest, namesthatneedencodingsigninandgettheircatalogue) {
  // One name holds a space, # and &, the other Chinese characters. Both must reach the service in
  // a form that matches the seeded accounts.
  const std::vector<std::string> users = {"li ming#&x", "李明"};
  std::string seed = testing::standardseed();
  for (const auto& user : users)
    seed += "\n[account " + user + "]\npassword = pw1234\nexpires = +9\n";
  startservice(seed);
  for (const auto& user : users) {
    SCOPED_TRACE(user);
    // The line list is cleared first, so the check below proves that each login loaded the
    // catalogue again.
    w.s.linelist.reset();
    w.v.settext(userbox, user);
    w.v.settext(passbox, "pw1234");
    main->exchange().login();
    EXPECT_TRUE(w.v.messages().empty());
    EXPECT_EQ(w.s.username, user);
    ASSERT_TRUE(w.s.linelist);
    EXPECT_EQ(w.s.linelist->sectionnames(), (std::vector<std::string>{"香港", "日本"}));
  }
}

TEST_F(logintest, aforcedupdateopensthedownloadandendswithoutaloginrequest) {
  // A newer version with updatemode 3 opens the download address, ends with exit code 0 before any
  // login request, and leaves the version-check timer active.
  startservice(withservice("version = 12.6\nupdatemode = 3\n"));
  typeandlogin("alice", "secret1");
  EXPECT_FALSE(main->FormCreate());
  EXPECT_EQ(w.v.opened(), (std::vector<std::string>{"http://127.0.0.1:1/dl/new.exe"}));
  EXPECT_EQ(w.v.exitcode(), 0);
  EXPECT_EQ(loginrequests(), 0);
  EXPECT_TRUE(main->exchange().vercheck().active());
}

// The run still ends on a refused address, but the user is told why nothing opened.
struct refusedcase {
  std::string address;
  int lang;  // index in the login window's language box
  std::string text;
  std::string caption;
};

// Runs the fixture's helpers once per refusedcase.
class refusedupdate : public logintest, public ::testing::WithParamInterface<refusedcase> {};

TEST_P(refusedupdate, aforcedupdatewhoseaddressisnotawebaddresssayssoandends) {
  const refusedcase& c = GetParam();
  // The second argument replaces the standard download line with the case's address.
  startservice(withservice("version = 12.6\nupdatemode = 3\n", "download = " + c.address + "\n"));
  typeandlogin("alice", "secret1", c.lang);
  EXPECT_FALSE(main->FormCreate());
  EXPECT_TRUE(w.v.opened().empty());
  ASSERT_EQ(w.v.messages().size(), 1u);
  // The message belongs to the login form, which is hidden afterwards. Nothing was opened and no
  // login request was sent.
  EXPECT_EQ(w.v.messages()[0].form, loginform);
  EXPECT_EQ(w.v.messages()[0].text, c.text);
  EXPECT_EQ(w.v.messages()[0].caption, c.caption);
  EXPECT_FALSE(w.v.formvisible(loginform));
  EXPECT_EQ(w.v.exitcode(), 0);
  EXPECT_EQ(loginrequests(), 0);
}

// Tests are named case0 to case2. The same address under language index 0 and 2 gives the
// simplified and traditional texts, and index 1 gives English. The caption follows the language as
// well.
INSTANTIATE_TEST_SUITE_P(
    addresses, refusedupdate,
    ::testing::Values(
        refusedcase{"file:///etc/passwd", 0,
                    "必须更新到新版本，但下载地址不是网址，因此没有打开：file:///etc/passwd",
                    "QuorvinVPN（Quorvin国际网络加速器）12.5"},
        refusedcase{"javascript:alert", 1,
                    "An update is required, but its download address was not opened because it "
                    "is not a web address: javascript:alert",
                    "Quorvin Network Client 12.5"},
        refusedcase{"file:///etc/passwd", 2,
                    "必須更新到新版本，但下載地址不是網址，因此沒有打開：file:///etc/passwd",
                    "QuorvinVPN（Quorvin國際網絡加速器）12.5"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The prompt's download button on an offered update: told, nothing opened, the run ends.
TEST_F(logintest, downloadinginthepromptfromanaddressthatisnotawebaddresssaysso) {
  startservice(withservice("version = 12.6\nupdatemode = 1\n", "download = file:///etc/passwd\n"));
  // A real updateprompt is shown from the hook. Its own modal callback presses sButton1, the
  // prompt's download button.
  updateprompt prompt(w.s, w.v);
  main->exchange().setupdateprompt([&] {
    w.v.onmodal(updateform, [&] { w.v.fire({updateform, "sButton1"}, uievent::click); });
    prompt.show();
  });
  typeandlogin("alice", "secret1", 1);
  EXPECT_FALSE(main->FormCreate());
  EXPECT_TRUE(w.v.opened().empty());
  ASSERT_EQ(w.v.messages().size(), 1u);
  // This time the message belongs to the update form, not the login form.
  EXPECT_EQ(w.v.messages()[0].form, updateform);
  EXPECT_EQ(w.v.messages()[0].text,
            "An update is available, but its download address was not opened because it is "
            "not a web address: file:///etc/passwd");
  EXPECT_EQ(w.v.exitcode(), 0);
  EXPECT_EQ(loginrequests(), 0);
}

TEST_F(logintest, anupdateofferedbutdeclinedgoesonandremindstwice) {
  startservice(withservice("version = 12.6\nupdatemode = 1\ndownloadwrapped = no\n"));
  int prompts = 0;
  // The hook only counts and checks the status line. It leaves updatechoice untouched, so the
  // offer counts as declined and the login goes on.
  main->exchange().setupdateprompt([&] {
    ++prompts;
    EXPECT_EQ(w.v.text(statusline), "已经新版本，旧版本可能无法使用，建议您下载最新版本");
  });
  typeandlogin("alice", "secret1");
  ASSERT_TRUE(main->FormCreate());
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(w.s.updateurl, "http://127.0.0.1:1/dl/new.exe");
  EXPECT_EQ(loginrequests(), 1);
  // After one minute, two reminder balloons have been shown and the version-check timer has
  // stopped.
  w.loop.advance(60000);
  ASSERT_EQ(w.v.balloons().size(), 2u);
  EXPECT_EQ(w.v.balloons()[0].title, "更新提示");
  EXPECT_EQ(w.v.balloons()[0].text, "已经有更新版本，强烈建议您下载最新版本");
  EXPECT_EQ(w.v.balloons()[0].timeoutms, 10000);
  EXPECT_FALSE(main->exchange().vercheck().active());
}

TEST_F(logintest, choosingthedownloadinthepromptendswithoutlogin) {
  startservice(withservice("version = 12.6\nupdatemode = 1\n"));
  // Setting updatechoice to switchon inside the hook ends the run before the login request, with
  // exit code 0.
  main->exchange().setupdateprompt([&] { w.s.updatechoice = switchon; });
  typeandlogin("alice", "secret1");
  EXPECT_FALSE(main->FormCreate());
  EXPECT_EQ(loginrequests(), 0);
  EXPECT_EQ(w.v.exitcode(), 0);
}

class versiongate : public logintest, public ::testing::WithParamInterface<std::string> {};

// Each parameter is the exact gate text with something changed, or a different version, inside a
// discovery answer that also carries an address. None of them opens the address or starts the
// version-check timer, and the login completes.
TEST_P(versiongate, onlytheexacttextopensthegate) {
  const std::string version = GetParam();
  startservice(testing::standardseed("discoveryanswer = {peer}-1.2.3.4|" + version +
                                     "-3|{node}|(http://127.0.0.1:1/x)|1\n"));
  typeandlogin("alice", "secret1");
  EXPECT_TRUE(main->FormCreate());
  EXPECT_TRUE(w.v.opened().empty());
  EXPECT_FALSE(main->exchange().vercheck().active());
}

INSTANTIATE_TEST_SUITE_P(versions, versiongate,
                         ::testing::Values("12.60", "12.5", "12.6 ", "v12.6"),
                         [](const auto& info) { return "v" + std::to_string(info.index); });

}  // namespace
}  // namespace quorvin
