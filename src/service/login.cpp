/*
 * Carries out one login attempt from the login window. It checks the two boxes, makes the login
 * keys, runs discovery and applies the version gate. It then posts the credentials to the
 * usercheck path, with one retry on the backup host. An accepted answer fills the session and the
 * main window, loads the lines and closes the login window, while failures end in a message box
 * with focus back on the user box. The vercheck timer is made here and started only when discovery
 * announces the gate version.
 */
#include "service/login.h"

#include "session/windows.h"
#include "lines/catalogue.h"
#include "service/digests.h"
#include "service/discovery.h"
#include "service/endpoints.h"
#include "service/updateprompt.h"
#include "support/ini.h"
#include "support/swallow.h"

namespace quorvin {

namespace {
constexpr ctl userbox{loginform, "edt_user"};
constexpr ctl passbox{loginform, "edt_pass"};
constexpr ctl statusline{loginform, "Label3"};

constexpr textpair emptyuser{"The user name cannot be empty", "账号不能为空"};
constexpr textpair emptypass{"Password cannot be empty", "密码必须输入"};
constexpr textpair noanswer{
    "network quality is poor, please try connecting again or try again later",
    "服务器繁忙或此时网络质量差，请重新尝试连接或稍后再试"};
constexpr textpair wrongpass{"The user name or password is incorrect", "用户名或密码错误"};
constexpr textpair expired{"This account has expired, please recharge in time to use",
                           "此帐户已过期，请及时充值后才能使用此功能"};
constexpr textpair usedup{
    "This account free test time has run out, please register normal account",
    "此帐户免费测试时间已经用完，请注册正式帐户"};
constexpr textpair updatefound{
    "There have been updated version, the old version may not be available, we strongly "
    "recommend that you download the latest version",
    "已经新版本，旧版本可能无法使用，建议您下载最新版本"};
constexpr textpair remindertitle{"Update Info", "更新提示"};
constexpr textpair remindertext{
    "There have been updated version, the old version may not be available, we strongly "
    "recommend that you download the latest version",
    "已经有更新版本，强烈建议您下载最新版本"};
constexpr textpair userlabel{"UserName：", "用户名："};
constexpr textpair disconnected{"Disconnected", "未连接"};
constexpr textpair localip{"Local IP：", "本地IP为："};
}  // namespace

loginexchange::loginexchange(appcontext& c, std::function<void()> storechoices)
    : c_(c), storechoices_(std::move(storechoices)), vercheck_(c.loop.maketimer()) {
  // 15000 ms. The timer is started only by login and stops itself in vercheckTimer.
  vercheck_->setinterval(15000);
  vercheck_->ontick([this] { vercheckTimer(); });
}

loginexchange::~loginexchange() = default;

// tostatus keeps the message on the status line for a server refusal. With no answer, the status
// line, still showing discovery's text, is hidden instead.
void loginexchange::failed(textpair message, bool tostatus) {
  auto& v = c_.v;
  const std::string text = c_.text(message);
  v.messagebox(loginform, text, c_.title(), msgicon::none, msgbuttons::ok);
  if (tostatus) {
    v.settext(statusline, text);
  } else {
    v.setvisible(statusline, false);
  }
  v.setfocus(userbox);
}

void loginexchange::login() {
  auto& s = c_.s;
  auto& v = c_.v;
  const std::string rawuser = v.text(userbox);
  const std::string rawpass = v.text(passbox);
  // Emptiness is checked before trimming, so a name made only of blanks passes here and is trimmed
  // only afterwards.
  if (rawuser.empty()) {
    v.messagebox(loginform, c_.text(emptyuser), c_.title(), msgicon::warning, msgbuttons::ok);
    v.setfocus(userbox);
    return;
  }
  if (rawpass.empty()) {
    v.messagebox(loginform, c_.text(emptypass), c_.title(), msgicon::warning, msgbuttons::ok);
    v.setfocus(passbox);
    return;
  }
  const std::string user(trimblanks(rawuser));
  const std::string password(trimblanks(rawpass));
  // The keys are made before discovery and stay made even when discovery fails.
  makeloginkeys(s, user, password, c_.cfg);
  // discover has already shown its own message on failure, so nothing more is shown here.
  if (!discover(s, c_.cfg, c_.http, v)) return;

  // This is an exact text comparison: "12.6" opens the gate, while "12.60" or "12.7" does not.
  if (s.latestversion == gateversion) {
    s.vercheckcount = 0;
    vercheck_->start();
    // Update mode "3" ends the attempt without contacting usercheck. A web address opens in the
    // browser after the window closes; any other address goes to openupdateaddress first.
    if (s.updatemode == "3") {
      // A refused address is told over the login window, before it closes and the run
      // ends.
      const bool web = webaddress(s.updateurl);
      if (!web) openupdateaddress(v, loginform, s.langmode, s.updateurl, true);
      v.closeform(loginform);
      if (web) v.openurl(s.updateurl);
      return;
    }
    v.settext(statusline, c_.text(updatefound));
    // The prompt is expected to set updatechoice; switchon abandons the login and closes the
    // window, and any other value carries on to the login post.
    if (updateprompt_) updateprompt_();
    if (s.updatechoice == switchon) {
      v.closeform(loginform);
      return;
    }
  }

  const std::vector<formfield> fields{{"UserID", user}, {"Upassword", password}};
  const std::string path = endpointpath(endpointid::usercheck, s.langmode);
  postresult answer = c_.http.post("http://" + s.servicehost + path, fields);
  // Only a successful backup becomes the service host. A double failure clears the body, so the
  // empty check below reports no answer.
  if (!answer.ok) {
    answer = c_.http.post("http://" + s.backuphost + path, fields);
    if (answer.ok) {
      s.servicehost = s.backuphost;
    } else {
      answer.body.clear();
    }
  }
  const std::string& body = answer.body;
  if (body.empty()) return failed(noanswer, false);
  // The codes are exact whole-body matches; any other non-empty text is taken as the account
  // information and accepted.
  if (body == "error") return failed(wrongpass, true);
  if (body == "expire") return failed(expired, true);
  if (body == "useup") return failed(usedup, true);
  accept(body, user, password);
}

void loginexchange::accept(const std::string& answer, const std::string& user,
                           const std::string& password) {
  auto& s = c_.s;
  auto& v = c_.v;
  s.loginok = true;
  const std::string base = "http://" + s.servicehost;
  // The three web-form URLs use the plain path (mode 0) on the host that answered the login.
  s.passwordurl = base + endpointpath(endpointid::mypasssave, 0);
  s.registerurl = base + endpointpath(endpointid::usernewsave, 0);
  s.rechargeurl = base + endpointpath(endpointid::reckonnewsave, 0);
  s.username = user;
  s.password = password;
  s.accountinfo = answer;

  // The whole login answer is shown after the user name, separated by two spaces.
  v.settext({mainform, "userlabel"}, c_.text(userlabel) + s.username + "  " + answer);
  v.settext({mainform, "statuslabel"}, c_.text(disconnected));
  v.settext({mainform, "localiplabel"}, c_.text(localip) + s.userpeerip);
  storechoices_();
  loadlines(s, fetchlines(c_, lineskind::login, user));
  // Loads the route list only when discovery's route mode is switchon. It runs through swallow so
  // that a failure there does not keep the login window from closing.
  if (s.routemode == switchon) swallow([&] { loadroutelist(); });
  v.closeform(loginform);
}

void loginexchange::loadroutelist() {
  auto& s = c_.s;
  std::string text = c_.http.fetchurl("http://" + s.servicehost +
                                      endpointpath(endpointid::routelist, s.langmode));
  // An empty answer leaves any earlier route list and the routetype items as they were.
  if (text.empty()) return;
  s.routelist = std::make_unique<inidocument>(inidocument::parse(text));
  // The INI section names become the routetype choices, with the first one selected.
  c_.v.setitems({mainform, "routetype"}, s.routelist->sectionnames());
  c_.v.setselected({mainform, "routetype"}, 0);
}

void loginexchange::vercheckTimer() {
  auto& s = c_.s;
  // Counts 0 and 1 each show a balloon and raise the count; at 2 the timer stops, so each start
  // gives at most two balloons.
  if (s.vercheckcount > 1) {
    vercheck_->stop();
    return;
  }
  if (s.latestversion == gateversion) {
    c_.v.balloon(c_.text(remindertitle), c_.text(remindertext), msgicon::information, 10000);
  }
  ++s.vercheckcount;
}

}  // namespace quorvin
