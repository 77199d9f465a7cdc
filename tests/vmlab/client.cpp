// quorvin-vmlabclient: the real client in the virtual-machine lab. It runs the
// application object in Qt's offscreen windows on the linux platform, with the real
// helper behind it, signs in to the stand-in service, and plays the scenarios a user
// plays by clicking: connect, watch, disconnect. One "PASS ..." or "FAIL ..." line per
// check; the exit status is 1 when any failed.
//
//   quorvin-vmlabclient --config PATH --socket PATH --user NAME --scenarios LIST
//                       [--standin-log PATH] [--requests DIR] [--limit SECONDS]
//                       [--while-up NAME] [--lan-device NAME] [--redial on|off]
//
// The password comes from VMLAB_PASSWORD, never the command line. LIST is a comma list of
// pptp, overseas, redial, l2tp, wrongpassword, l2tpwrongpassword, hold, dnsgoogle,
// dnscustom, noticeonce, nonotice. The lab's root
// side serves --requests: a file "end-server-pppd" made there asks it to end the server's
// pppd of the current link, and it removes the file when done. With --while-up NAME, the
// pptp, overseas and l2tp scenarios ask for "NAME-pptp", "NAME-overseas" or "NAME-l2tp"
// once their link is up and wait until the lab's side has done its checks; "hold" dials
// PPTP, asks for "NAME-hold" and ends its scenario without hanging up, for the lab to end
// the link its own way. dnsgoogle and dnscustom dial PPTP, choose the fixed pair
// 8.8.8.8,8.8.4.4 or the custom list 100.64.53.1,100.64.53.2 in the settings window, ask
// for "NAME-dnsgoogle" or "NAME-dnscustom" and hang up. noticeonce and nonotice dial PPTP
// twice, asking for "NAME-notice1" and "NAME-notice2", and count the notice that name
// lookups bypass the link: once in the run, or never. --lan-device names the user's
// link (default u0). --redial off leaves the redial off, where the lab ends a link and
// compares the machine's state with a redial's own changes out of the way (default on).
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/mainwindow.h"
#include "backends/platform.h"
#include "gui/qtloop.h"
#include "gui/qtview.h"
#include "service/endpoints.h"
#include "service/statusreport.h"
#include "session/context.h"
#include "session/sessionstate.h"
#include "session/windows.h"
#include "settings/settingswindow.h"
#include "support/codepage.h"
#include "support/config.h"
#include "support/registry.h"
#include "support/strings.h"

namespace {

using namespace quorvin;

// The lab's layout.
constexpr const char* localgateway = "198.18.1.1";
constexpr const char* pptpserverside = "192.0.2.1";
constexpr const char* l2tpserverside = "203.0.113.1";
constexpr const char* pptpline = "实验-PPTP";
constexpr const char* l2tpline = "实验-L2TP";
constexpr const char* overseaslist = "海外";
// An address in each network of the lab's overseas list (10.99.0.0/16, 172.31.5.0/24).
const std::vector<std::string> overseashosts = {"10.99.0.1", "172.31.5.1"};
// Off every list: the tunnel carries it.
constexpr const char* faraway = "10.98.0.1";
constexpr const char* server = "198.51.100.10";

// The windows' own texts.
constexpr const char* connectedtext = "连接成功";
constexpr const char* disconnectedtext = "连接已经断开";
constexpr const char* errortext = "错误：";
constexpr const char* timedouttext = "不能连接，请更换其它线路再试";
constexpr const char* lostballoontext = "已经断开连接";
constexpr const char* wrongpasswordtext = "错误：691 用户名和密码无法验证";
constexpr const char* nol2tptext = "系统出错，不支持L2TP，将以PPTP模式连接";
constexpr const char* l2tpfirsttext = "此台电脑是第一次使用L2TP模式";
constexpr const char* lookupstitle = "域名查询";

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s client: %s\n", ok ? "PASS" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}
void note(const std::string& what) {
  std::printf("    client: %s\n", what.c_str());
  std::fflush(stdout);
}

std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A command's output and whether it exited with 0; the lab's own fixed commands only.
struct ran {
  bool ok = false;
  std::string out;
};
ran shell(const std::string& command) {
  std::fflush(stdout);
  ran r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  const int status = ::pclose(p);
  r.ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}
std::string oneline(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The real view, keeping every balloon's title: the last one alone does not tell a
// notice shown twice from one shown once.
class labview : public qtview {
 public:
  using qtview::qtview;
  void balloon(const std::string& title, const std::string& text, msgicon icon,
               int timeoutms) override {
    titles.push_back(title);
    qtview::balloon(title, text, icon, timeoutms);
  }
  std::vector<std::string> titles;
};

class lab {
 public:
  lab(labview& v, application& app, std::string standinlog, std::string requests, double limit,
      std::string whileup)
      : v_(v),
        app_(app),
        standinlog_(std::move(standinlog)),
        requests_(std::move(requests)),
        limit_(limit),
        whileup_(std::move(whileup)) {}

  // Runs the windows' events until `done` holds or `ms` have passed.
  bool waitfor(const std::function<bool()>& done, int ms) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < ms) {
      QEventLoop wait;
      QTimer::singleShot(20, &wait, &QEventLoop::quit);
      wait.exec();
    }
    return done();
  }
  void pause(int ms) {
    waitfor([] { return false; }, ms);
  }

  std::string text(const char* name) { return v_.text({mainform, name}); }
  void click(const char* name) {
    if (auto* b = qobject_cast<QAbstractButton*>(v_.control({mainform, name}))) b->click();
  }
  // Picks an item of a drop-down list as a user does; false when it has no such item.
  bool choose(const char* name, const std::string& item) {
    auto* box = qobject_cast<QComboBox*>(v_.control({mainform, name}));
    if (!box) return false;
    const int index = box->findText(QString::fromStdString(item));
    if (index < 0) return false;
    box->setCurrentIndex(index);
    emit box->activated(index);
    return true;
  }
  bool chooseindex(const char* name, int index) {
    auto* box = qobject_cast<QComboBox*>(v_.control({mainform, name}));
    if (!box || index >= box->count()) return false;
    box->setCurrentIndex(index);
    emit box->activated(index);
    return true;
  }

  void encrypt(bool on) {
    auto* box = qobject_cast<QAbstractButton*>(v_.control({mainform, "sCheckBox1"}));
    if (box && box->isChecked() != on) box->click();
  }

  // Every message box seen so far.
  std::vector<std::string> boxes;
  bool sawbox(const std::string& part) const {
    for (const auto& b : boxes)
      if (b.find(part) != std::string::npos) return true;
    return false;
  }

  // The link's local address on ppp0, empty when there is none.
  static std::string linkaddress() {
    const ran r = shell("ip -4 -o addr show dev ppp0");
    static const std::regex inet(R"(inet ([0-9.]+))");
    std::smatch m;
    if (r.ok && std::regex_search(r.out, m, inet)) return m[1];
    return {};
  }
  // Where the kernel sends `address`, as `ip route get` says, on one line.
  static std::string routeof(const std::string& address) {
    return oneline(shell("ip -4 route get " + address).out);
  }
  static bool ontunnel(const std::string& address) {
    return routeof(address).find("dev ppp0") != std::string::npos;
  }
  static bool onrouter(const std::string& address) {
    return routeof(address).find(std::string("via ") + localgateway + " dev " + landevice) !=
           std::string::npos;
  }
  static inline std::string landevice = "u0";
  // Every rule and route of the machine, to compare before a dial and after it; not the
  // kernel's cached exceptions (a path MTU learnt from the tunnel's packets).
  static std::string tables() {
    return shell("ip rule; ip -4 -o route show table all | grep -v ' cache'; ip -6 rule").out;
  }
  // The lines only one of two snapshots has, marked - and +; "" when they are the same.
  static std::string changes(const std::string& before, const std::string& after) {
    const auto lines = [](const std::string& text) {
      std::vector<std::string> out;
      std::istringstream in(text);
      for (std::string l; std::getline(in, l);) out.push_back(l);
      std::sort(out.begin(), out.end());
      return out;
    };
    const auto a = lines(before), b = lines(after);
    std::vector<std::string> gone, added;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
    std::string out;
    for (const auto& l : gone) out += " -" + l + ";";
    for (const auto& l : added) out += " +" + l + ";";
    return out;
  }
  // The data label's two counts: kilobytes sent and received.
  std::optional<std::pair<long, long>> counted() {
    static const std::regex counts(R"(([0-9]+)KB/([0-9]+)KB)");
    const std::string label = text("datalabel");
    std::smatch m;
    if (!std::regex_search(label, m, counts)) return std::nullopt;
    return std::make_pair(std::stol(m[1]), std::stol(m[2]));
  }

  // Connects on a line and waits for the link; the seconds it took, or none.
  std::optional<double> connect(const std::string& line, bool l2tp, const std::string& what) {
    if (!choose("IPAddrTxt", line)) {
      check(false, what + ": the line " + line + " is not in the list (" + text("IPAddrTxt") + ")");
      return std::nullopt;
    }
    click(l2tp ? "rb_lp2p" : "rb_pptp");
    // The lab's PPTP server requires 128-bit MPPE: the user ticks the stronger encryption.
    encrypt(!l2tp);
    QElapsedTimer took;
    took.start();
    // The machine's clock at the click, for the lab to set against `ip -ts monitor`.
    const double clicked =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.6f", clicked);
    note(what + ": the dial's click at " + stamp);
    click("btn_conn");
    // Up, or ended: an error's text, or the dial check's.
    waitfor(
        [&] {
          const std::string label = text("statuslabel");
          return label == connectedtext || label.rfind(errortext, 0) == 0 || label == timedouttext;
        },
        60000);
    const bool up = text("statuslabel") == connectedtext;
    const double seconds = took.elapsed() / 1000.0;
    if (!up) {
      check(false, what + ": no link; after " + fixed(seconds) + " s: \"" + text("statuslabel") + "\"");
      return std::nullopt;
    }
    // The dial check starts with the dial, when the connect sets the connect time.
    const double dialled =
        std::chrono::duration<double>(app_.context().loop.now() - app_.session().connecttime)
            .count();
    check(true, what + ": \"" + connectedtext + "\" " + fixed(seconds) +
                    " s after the click, " + fixed(dialled) +
                    " s after the dial started; the client's dial check allows " +
                    fixed(limit_) + " s: margin " + fixed(limit_ - dialled) + " s");
    return seconds;
  }

  bool disconnect(const std::string& what) {
    click("btn_disconn");
    const bool down = waitfor(
        [&] { return text("statuslabel") == disconnectedtext && linkaddress().empty(); }, 15000);
    check(down && !app_.session().vpnconnected,
          what + ": disconnected: \"" + text("statuslabel") + "\", ppp0 " +
              (linkaddress().empty() ? "gone" : "still there"));
    return down;
  }

  // The traffic a ping makes shows in the monitor's counts.
  void traffic(const std::string& what, const char* far) {
    waitfor([&] { return counted().has_value(); }, 10000);
    const auto before = counted();
    const ran ping = shell(std::string("ping -c 10 -i 0.2 -s 1200 -W 3 -q ") + far);
    check(ping.ok, what + ": a ping crosses the tunnel to " + far +
                       (ping.ok ? "" : ": " + oneline(ping.out)));
    // The monitor's tick comes every 4 s.
    const bool grew = waitfor(
        [&] {
          const auto now = counted();
          return before && now && now->first > before->first && now->second > before->second;
        },
        12000);
    const auto after = counted();
    check(grew, what + ": the monitor's counts grow (\"" +
                    (before ? std::to_string(before->first) + "KB/" +
                                  std::to_string(before->second) + "KB"
                            : std::string("none")) +
                    "\" -> \"" + text("datalabel") + "\")");
    (void)after;
  }

  // The status report, its timer ticked once, reaches the stand-in through the tunnel.
  void statusreportcheck(const std::string& what, const std::string& local) {
    auto timer = app_.context().loop.maketimer();
    statusreport reports(app_.context(), *timer, [] {});
    reports.statuscheckTimer();
    const std::string path = endpointpath(endpointid::statuscheck, app_.session().langmode);
    const std::string wanted = " " + local + " POST " + path;
    std::string seen;
    const bool found = waitfor(
        [&] {
          std::ifstream in(standinlog_);
          for (std::string line; std::getline(in, line);) {
            if (line.find(wanted) != std::string::npos) {
              seen = line;
              return true;
            }
          }
          return false;
        },
        10000);
    check(found, what + ": the status report reached the stand-in from the tunnel's address " +
                     local + (found ? " (" + seen + ")" : ""));
  }

  bool ask(const std::string& request, int ms) {
    const std::string file = requests_ + "/" + request;
    { std::ofstream(file) << "\n"; }
    return waitfor([&] { return !std::filesystem::exists(file); }, ms);
  }

  // The lab's own checks while the link is up, made on its side; a long wait, as they
  // include a DHCP renewal.
  void labchecks(const std::string& scenario) {
    if (whileup_.empty()) return;
    const std::string request = whileup_ + "-" + scenario;
    note("waits for the lab's " + request);
    check(ask(request, 600000), scenario + ": the lab's checks while the link is up ended");
  }

  void pptp() {
    const std::string what = "PPTP";
    const std::string before = tables();
    if (!connect(pptpline, false, what)) return;
    labchecks("pptp");
    const std::string local = linkaddress();
    check(local.rfind("192.0.2.", 0) == 0, what + ": ppp0 has the PPTP pool's address (" +
                                                   local + ")");
    check(ontunnel(faraway), what + ": everything else goes to ppp0 (" + routeof(faraway) + ")");
    check(onrouter(server), what + ": the dial server is reached through the local gateway (" +
                                routeof(server) + ")");
    traffic(what, pptpserverside);
    statusreportcheck(what, local);
    disconnect(what);
    const std::string changed = changes(before, tables());
    check(onrouter(faraway) && changed.empty(),
          what + ": everything goes through the local gateway again and every rule and route is "
                 "as before the dial (" +
              routeof(faraway) + ")" + changed);
  }

  void overseas() {
    const std::string what = "overseas";
    if (!choose("routetype", overseaslist)) {
      check(false, what + ": the mode list has no " + overseaslist);
      return;
    }
    const std::string before = tables();
    if (!connect(pptpline, false, what)) return;
    for (const std::string& host : overseashosts) {
      check(onrouter(host),
            what + ": " + host + " on the list goes through the local gateway (" + routeof(host) +
                ")");
    }
    check(ontunnel(faraway),
          what + ": a network off the list goes to ppp0 (" + routeof(faraway) + ")");
    labchecks("overseas");
    disconnect(what);
    for (const std::string& host : overseashosts) {
      check(onrouter(host), what + ": " + host + " still goes through the local gateway (" +
                                routeof(host) + ")");
    }
    const std::string changed = changes(before, tables());
    check(changed.empty(), what + ": every rule and route is as before the dial" + changed);
    chooseindex("routetype", 0);
  }

  // Two PPTP dials in one run: the notice that name lookups bypass the link (shown when
  // the machine has no resolver routing lookups by link) appears `expected` times, and
  // the lab's checks run while each link is up.
  void lookupsnotice(int expected) {
    const std::string what = "two dials";
    const auto shown = [&] {
      return std::count(v_.titles.begin(), v_.titles.end(), std::string(lookupstitle));
    };
    for (int dial = 1; dial <= 2; ++dial) {
      if (!connect(pptpline, false, what)) return;
      // The notice comes with the link's "up", a moment before or after the status text.
      pause(1000);
      note("after dial " + std::to_string(dial) + ": " + std::to_string(shown()) +
           " lookups notices");
      labchecks("notice" + std::to_string(dial));
      disconnect(what);
    }
    check(shown() == expected, what + ": the notice \"" + lookupstitle + "\" shown " +
                                   std::to_string(shown()) + " times, expected " +
                                   std::to_string(expected) +
                                   " (balloons: " + std::to_string(v_.titles.size()) + ")");
  }

  void redial() {
    const std::string what = "redial";
    if (!connect(pptpline, false, what)) return;
    const std::string first = linkaddress();
    QElapsedTimer since;
    since.start();
    if (!ask("end-server-pppd", 10000)) {
      check(false, what + ": the lab did not end the server's pppd");
      return;
    }
    note("the server's pppd ended");
    // The loss's text lasts only until the redial, in the same tick, writes its own: the
    // redial's count and the balloon are what stay.
    const int dials = app_.session().autodialcount;
    const bool lost = waitfor([&] { return app_.session().autodialcount > dials; }, 40000);
    const double detected = since.elapsed() / 1000.0;
    const auto& balloon = v_.lastballoon();
    check(lost && balloon.second == lostballoontext,
          what + ": the link's loss seen and a redial started " + fixed(detected) +
              " s after the server's pppd ended (balloon \"" + balloon.first + ": " +
              balloon.second + "\")");
    if (!lost) return;
    const bool again = waitfor([&] { return text("statuslabel") == connectedtext; }, 60000);
    check(again && !linkaddress().empty(),
          what + ": redialled, \"" + connectedtext + "\" again " +
              fixed(since.elapsed() / 1000.0) + " s after the server's pppd ended (ppp0 " +
              linkaddress() + ", before " + first + ")");
    if (again) traffic(what, pptpserverside);
    disconnect(what);
  }

  void l2tp() {
    const std::string what = "L2TP";
    const std::size_t seen = boxes.size();
    const std::string before = tables();
    const auto took = connect(l2tpline, true, what);
    std::vector<std::string> shown(boxes.begin() + static_cast<long>(seen), boxes.end());
    bool first = false, nol2tp = false;
    for (const auto& b : shown) {
      first = first || b.find(l2tpfirsttext) != std::string::npos;
      nol2tp = nol2tp || b.find(nol2tptext) != std::string::npos;
    }
    check(first, what + ": the first use's notice was shown");
    check(!nol2tp, what + ": no fall-back to PPTP");
    if (!took) return;
    labchecks("l2tp");
    const std::string local = linkaddress();
    check(local.rfind("203.0.113.", 0) == 0,
          what + ": ppp0 has the L2TP pool's address (" + local + ")");
    check(ontunnel(faraway), what + ": everything else goes to ppp0 (" + routeof(faraway) + ")");
    traffic(what, l2tpserverside);
    disconnect(what);
    const std::string changed = changes(before, tables());
    check(onrouter(faraway) && changed.empty(),
          what + ": everything goes through the local gateway again and every rule and route is "
                 "as before the dial (" +
              routeof(faraway) + ")" + changed);
  }

  // The settings window opened from the main menu, a DNS choice made (the radio button
  // RADIO, and LIST in the custom box when given) and confirmed, as a user does.
  bool choosedns(const char* radio, const std::string& list) {
    QTimer user;
    user.setInterval(20);
    bool done = false;
    QObject::connect(&user, &QTimer::timeout, [&] {
      QWidget* w = v_.window(settingsform);
      if (done || !w || !w->isVisible()) return;
      done = true;
      QTimer::singleShot(0, w, [this, radio, list] {
        if (auto* b = qobject_cast<QAbstractButton*>(v_.control({settingsform, radio})))
          b->setChecked(true);
        if (!list.empty())
          if (auto* e = qobject_cast<QLineEdit*>(v_.control({settingsform, "dnsiptxt"})))
            e->setText(QString::fromStdString(list));
        if (auto* ok = qobject_cast<QAbstractButton*>(v_.control({settingsform, "sButton1"})))
          ok->click();
      });
    });
    user.start();
    if (auto* item = qobject_cast<QAction*>(v_.control({mainform, "N15"}))) item->trigger();
    waitfor([&] { return done && !v_.formvisible(settingsform); }, 10000);
    return done && !v_.formvisible(settingsform);
  }

  void dns(const std::string& name, const char* radio, const std::string& list) {
    const std::string what = "DNS " + name;
    if (!connect(pptpline, false, what)) return;
    check(choosedns(radio, list), what + ": chosen and confirmed in the settings window");
    labchecks("dns" + name);
    disconnect(what);
  }

  // A PPTP link left up for the lab to end: a hang-up, a kill or a helper's restart.
  void hold() {
    if (!connect(pptpline, false, "hold")) return;
    labchecks("hold");
  }

  // Within the client's dial check: a refusal reported later shows as the check's text.
  void wrongpassword(bool l2tp) {
    const std::string what = l2tp ? "wrong password over L2TP" : "wrong password";
    choose("IPAddrTxt", l2tp ? l2tpline : pptpline);
    click(l2tp ? "rb_lp2p" : "rb_pptp");
    encrypt(!l2tp);
    QElapsedTimer took;
    took.start();
    click("btn_conn");
    const bool shown = waitfor([&] { return text("statuslabel") == wrongpasswordtext; }, 60000);
    const double seconds = took.elapsed() / 1000.0;
    check(shown && seconds < limit_, what + ": \"" + text("statuslabel") + "\" on screen after " +
                                         fixed(seconds) + " s; the dial check allows " +
                                         fixed(limit_) + " s");
    check(!app_.session().vpnconnected && linkaddress().empty(), what + ": no link");
  }

 private:
  labview& v_;
  application& app_;
  std::string standinlog_;
  std::string requests_;
  double limit_;
  std::string whileup_;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "quorvin-vmlabclient: %s\n", why);
  std::exit(2);
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string config, socket, user, scenarios, standinlog, requests = "/tmp", whileup;
  double limit = 17;
  bool redial = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage("every option takes a value");
    const std::string value = argv[++i];
    if (arg == "--config")
      config = value;
    else if (arg == "--socket")
      socket = value;
    else if (arg == "--user")
      user = value;
    else if (arg == "--scenarios")
      scenarios = value;
    else if (arg == "--standin-log")
      standinlog = value;
    else if (arg == "--requests")
      requests = value;
    else if (arg == "--limit")
      limit = std::atof(value.c_str());
    else if (arg == "--while-up")
      whileup = value;
    else if (arg == "--lan-device")
      lab::landevice = value;
    else if (arg == "--redial" && (value == "on" || value == "off"))
      redial = value == "on";
    else
      usage("unknown option");
  }
  const char* secret = std::getenv("VMLAB_PASSWORD");
  if (config.empty() || socket.empty() || user.empty() || scenarios.empty() || !secret)
    usage("needs --config, --socket, --user, --scenarios and VMLAB_PASSWORD");
  const std::string password = secret;
  ::unsetenv("VMLAB_PASSWORD");

  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtargc = 1;
  QApplication qt(qtargc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  note("runs as uid " + std::to_string(::getuid()) + ", gid " + std::to_string(::getgid()));

  buildconfig cfg;
  try {
    cfg = loadconfig(config);
  } catch (const std::exception& e) {
    check(false, std::string("the configuration: ") + e.what());
    return 1;
  }
  // The stores in memory: every run starts as a first run on this machine.
  registry reg{opensqlitestore(":memory:"), opensqlitestore(":memory:")};
  {
    // The redial as the settings window stores it.
    strings4 r(reg);
    r.setroot(regroot::currentuser);
    r.openkey(settingskey, true);
    r.selectvalue("redialcheck");
    r.writeflag(redial);
    r.selectvalue("redialtime");
    r.writetext("15");
  }
  qtloop loop;
  labview view(loop, httpclient(codepage(cfg.codepage)));
  std::optional<int> exitcode;
  view.setexitfunction([&exitcode](int code) { exitcode = code; });
  view.setopener([](const QUrl&) {});
  std::unique_ptr<platformset> machine;
  try {
    machine = makeplatform("linux", "", loop, socket);
  } catch (const std::exception& e) {
    check(false, std::string("the linux platform: ") + e.what());
    return 1;
  }

  lab* running = nullptr;
  std::vector<std::string> early;
  // A message box is read and answered with OK at once, as a user does.
  QTimer reader;
  reader.setInterval(50);
  QObject::connect(&reader, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      const std::string text = box->text().toStdString();
      note("box: " + oneline(text));
      (running ? running->boxes : early).push_back(text);
      box->accept();
    }
  });
  reader.start();
  // The login window is modal: a timer types inside its loop.
  QTimer typist;
  typist.setInterval(50);
  QObject::connect(&typist, &QTimer::timeout, [&] {
    QWidget* login = view.window(loginform);
    if (!login || !login->isVisible()) return;
    typist.stop();
    qobject_cast<QLineEdit*>(view.control({loginform, "edt_user"}))
        ->setText(QString::fromStdString(user));
    qobject_cast<QLineEdit*>(view.control({loginform, "edt_pass"}))
        ->setText(QString::fromStdString(password));
    qobject_cast<QAbstractButton*>(view.control({loginform, "btn_login"}))->click();
  });
  typist.start();

  const std::string appdir = std::filesystem::temp_directory_path().string() + "/";
  const std::string keyfile =
      std::filesystem::temp_directory_path().string() + "/vmlabclient-key-" + std::to_string(::getpid());
  QElapsedTimer signin;
  signin.start();
  application app(cfg, reg, view, loop, *machine, appdir, keyfile);
  const bool started = app.start();
  std::filesystem::remove(keyfile);
  check(started, user + " signs in (" + fixed(signin.elapsed() / 1000.0) + " s)");
  if (!started) return 1;
  lab l(view, app, standinlog, requests, limit, whileup);
  running = &l;
  l.boxes = early;

  // The catalogue: its lines in the list.
  const bool listed = l.waitfor(
      [&] {
        auto* box = qobject_cast<QComboBox*>(view.control({mainform, "IPAddrTxt"}));
        return box && box->findText(QString::fromUtf8(pptpline)) >= 0;
      },
      20000);
  check(listed, std::string("the catalogue lists ") + pptpline + " (line \"" + l.text("IPAddrTxt") +
                    "\", area \"" + l.text("AreaTxt2") + "\")");
  if (!listed) return 1;

  for (const std::string& scenario : split(scenarios)) {
    QElapsedTimer took;
    took.start();
    if (scenario == "pptp")
      l.pptp();
    else if (scenario == "overseas")
      l.overseas();
    else if (scenario == "redial")
      l.redial();
    else if (scenario == "l2tp")
      l.l2tp();
    else if (scenario == "wrongpassword")
      l.wrongpassword(false);
    else if (scenario == "l2tpwrongpassword")
      l.wrongpassword(true);
    else if (scenario == "noticeonce")
      l.lookupsnotice(1);
    else if (scenario == "nonotice")
      l.lookupsnotice(0);
    else if (scenario == "hold")
      l.hold();
    else if (scenario == "dnsgoogle")
      l.dns("google", "sRadioButton3", "");
    else if (scenario == "dnscustom")
      l.dns("custom", "sRadioButton6", "100.64.53.1,100.64.53.2");
    else
      check(false, "no scenario " + scenario);
    note(scenario + " took " + fixed(took.elapsed() / 1000.0) + " s");
  }

  app.main().closemain();
  l.waitfor([&] { return exitcode.has_value(); }, 5000);
  return failures == 0 ? 0 : 1;
}
