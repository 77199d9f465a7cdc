#include "dialer/linkmonitor.h"

#include "dialer/connectflow.h"
#include "dialer/dialer.h"
#include "platform/dialup.h"
#include "platform/resolver.h"
#include "support/swallow.h"

namespace quorvin {

namespace {

using namespace dialctl;

constexpr textpair connectedstatus{"Connected", "连接成功"};
constexpr textpair connectedpanel{"Connected", "服务器连接成功"};
constexpr textpair timedout{"Unable to connect, please replace the other line retry",
                            "不能连接，请更换其它线路再试"};
constexpr textpair errorprefix{"Error:", "错误："};
constexpr textpair genericfailure{"Unable to connect, please replace the line",
                                  "无法连接，请更换线路"};
constexpr textpair dataprefix{"Data:", "已加速:"};
constexpr textpair timeprefix{"  Time:", "  在线时间:"};
constexpr textpair lineprefix{"Line:", "连接线路："};
constexpr textpair lookupsbypass{
    "Name lookups go through the local network, not the VPN: systemd-resolved is not running. "
    "Installing the package systemd-resolved fixes this.",
    "域名查询经过本地网络，没有经过VPN：systemd-resolved没有运行。安装systemd-resolved软件包即可解决。"};
constexpr textpair lookupstitle{"Name lookups", "域名查询"};

// The failures that have their own text; the rest of 602 to 1000 get the generic one.
struct codetext {
  int code;
  textpair text;
};
constexpr codetext codetexts[] = {
    {930, {"cannot be authenticated", "服务器无法进行身份验证"}},
    {691, {"Username or password cannot be verified", "用户名和密码无法验证"}},
    {619, {"May your network to limit or the line fault", "可能您的网络有限制或此线路存在故障"}},
    {800, {"May your network to limit or the line fault", "可能您的网络有限制或此线路存在故障"}},
    {756,
     {"System fault, please open the client or restart the computer",
      "系统故障，请重新打开客户端或重新启动电脑"}},
    {633,
     {"System fault, please open the client or restart the computer",
      "系统故障，请重新打开客户端或重新启动电脑"}},
};

bool stillrunning(int state) {
  return state <= rasnone || state > raserrorlast;
}

}  // namespace

std::uint32_t kilobytes(std::uint32_t bytes) {
  std::uint32_t whole = bytes / 1000;
  const std::uint32_t rest = bytes % 1000;
  if (rest > 500 || (rest == 500 && whole % 2 == 1)) ++whole;
  return whole;
}

std::string onlinetime(std::chrono::milliseconds online) {
  using namespace std::chrono;
  if (online < milliseconds(0)) online = milliseconds(0);
  const auto ofday = duration_cast<seconds>(online) % hours(24);
  const auto two = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return two(duration_cast<hours>(ofday).count()) + ":" +
         two(duration_cast<minutes>(ofday).count() % 60) + ":" + two(ofday.count() % 60);
}

std::string failuretext(int langmode, int code) {
  textpair text = genericfailure;
  for (const auto& c : codetexts) {
    if (c.code == code) text = c.text;
  }
  return pick(langmode, errorprefix) + std::to_string(code) + " " + pick(langmode, text);
}

linkmonitor::linkmonitor(appcontext& c, dialer& d) : c_(c), d_(d) {}

void linkmonitor::linkup() {
  auto& v = c_.v;
  auto& t = d_.timers();
  c_.s.vpnconnected = true;
  v.setcolor(statuslabel, alertred);
  v.settext(statuslabel, c_.text(connectedstatus));
  v.settext(panel0, c_.text(connectedpanel));
  v.setenabled(btn_speed, false);
  v.setenabled(vt1, false);
  t.rast12->start();
  v.setenabled(btn_disconn, true);
  // Without a resolver that routes lookups by link, the VPN's link cannot take them:
  // said once a run, when it first matters.
  if (!c_.s.lookupstold && c_.machine.dns) {
    c_.s.lookupstold = true;
    std::string why;
    swallow([&] { why = c_.machine.dns->unavailable(); });
    if (!why.empty())
      v.balloon(c_.text(lookupstitle), c_.text(lookupsbypass), msgicon::warning, 15000);
  }
  if (c_.s.owncredentials) {
    t.statuscheck->stop();
  } else {
    t.statuscheck->start();
    t.datecheck->start();
  }
}

void linkmonitor::failure(bool resetstats) {
  auto& s = c_.s;
  auto& t = d_.timers();
  if (s.routesadded) {
    swallow([&] { dialer::call(d_.hooks().delroutes); });
    s.routesadded = false;
  }
  s.vpnconnected = false;
  d_.setlinecontrols(true);
  t.rast12->stop();
  t.statuscheck->stop();
  t.datecheck->stop();
  if (resetstats) swallow([&] { c_.machine.dial->ResetPerfStats(); });
  d_.connect().hangupentry();
}

void linkmonitor::handoff() {
  auto& s = c_.s;
  if (s.aclcheck != switchon) return;
  const auto interval = autochangeinterval(s.acltime);
  looptimer& change = *d_.timers().autochangeline;
  if (!interval || !change.active()) return;
  change.stop();
  c_.loop.waitpumping(1000);
  change.setinterval(*interval);
  dialer::call(d_.hooks().autochangelineTimer);
  change.start();
}

void linkmonitor::dialupstatusTimer() {
  if (!c_.machine.dial) return;
  dialup& ras = *c_.machine.dial;
  auto& t = d_.timers();
  const int state = ras.ConnectState();
  if (state == rasconnected) {
    linkup();
    swallow([&] { ras.DeletePhonebook(c_.s.entryname); });
    t.autodialstatus->start();
    t.dialupcheck->stop();
    t.dialupstatus->stop();
    c_.s.datecheckcount = 0;
    return;
  }
  c_.v.setcolor(statuslabel, alertred);
  if (stillrunning(state)) return;
  c_.v.settext(statuslabel, failuretext(c_.s.langmode, state));
  failure(true);
  t.rast12->stop();
  t.statuscheck->stop();
  t.datecheck->stop();
  t.dialupcheck->stop();
  t.dialupstatus->stop();
  c_.s.datecheckcount = 0;
  handoff();
}

void linkmonitor::dialupcheckTimer() {
  if (!c_.machine.dial) return;
  dialup& ras = *c_.machine.dial;
  ras.CurrentStatusEx(c_.s.connhandle);
  ras.setperfconnection(c_.s.connhandle);
  const bool up = ras.ConnectState() == rasconnected;
  if (up) {
    linkup();
    d_.timers().autodialstatus->start();
  } else {
    c_.v.setcolor(statuslabel, alertred);
    c_.v.settext(statuslabel, c_.text(timedout));
    failure(false);
  }
  swallow([&] { ras.DeletePhonebook(c_.s.entryname); });
  // A dial that came up in time keeps its line.
  if (!up) handoff();
  d_.timers().dialupcheck->stop();
  c_.s.datecheckcount = 0;
}

void linkmonitor::rast12Timer() {
  if (!c_.machine.dial) return;
  dialup& ras = *c_.machine.dial;
  auto& v = c_.v;
  ras.CurrentStatusEx(c_.s.connhandle);
  ras.setperfconnection(c_.s.connhandle);
  if (ras.ConnectState() != rasconnected) return;
  ras.GetPerfStats();
  const trafficcounters bytes = ras.perfstats();
  const auto online =
      std::chrono::duration_cast<std::chrono::milliseconds>(c_.loop.now() - c_.s.connecttime);
  const std::string text = c_.text(dataprefix) + std::to_string(kilobytes(bytes.fPerfXmitCur)) +
                           "KB" + "/" + std::to_string(kilobytes(bytes.fPerfRecvCur)) + "KB" +
                           c_.text(timeprefix) + onlinetime(online);
  v.settext(statuslabel, c_.text(connectedstatus));
  v.settext(linelabel, c_.text(lineprefix) + v.text(IPAddrTxt));
  v.settext(panel1, text);
  v.settext(datalabel, text);
  v.setcolor(datalabel, alertred);
  v.setcolor(statuslabel, alertred);
  v.setcolor(linelabel, alertred);
}

}  // namespace quorvin
