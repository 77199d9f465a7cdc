#include "lines/speedtest.h"

#include "session/windows.h"
#include "lines/catalogue.h"
#include "support/swallow.h"

namespace quorvin {

namespace {

constexpr ctl areabox{mainform, "AreaTxt2"};
constexpr ctl linebox{mainform, "IPAddrTxt"};
constexpr ctl cesu{mainform, "cesu"};
constexpr ctl results{speedform, "ListBox1"};

constexpr textpair windowtitle{"Test Speed", "速度测试"};
constexpr textpair retrytext{"Retry Test", "重新测试"};
constexpr textpair noentry{"Error occurred, please close the program to run",
                           "发生错误，请关闭程序再重新运行"};
constexpr textpair noline{"The error occurred, please retry", "发生错误，请关闭程序再重新运行"};
constexpr std::string_view choosehint = "选择服务器";

// Releases the series when it ends, also by an error.
class seriesguard {
 public:
  explicit seriesguard(bool& running) : running_(running) { running_ = true; }
  ~seriesguard() { running_ = false; }
  seriesguard(const seriesguard&) = delete;
  seriesguard& operator=(const seriesguard&) = delete;

 private:
  bool& running_;
};

bool containsnocase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (sametext_nocase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

}  // namespace

speedtestwindow::speedtestwindow(appcontext& c) : c_(c) {
  c_.v.bind({speedform, ""}, uievent::show, [this] { FormShow(); });
  c_.v.bind({speedform, "Button1"}, uievent::click, [this] { Button1Click(); });
}

void speedtestwindow::FormShow() {
  c_.v.settext({speedform, ""}, c_.text(windowtitle));
  c_.v.settext({speedform, "Button1"}, c_.text(retrytext));
}

void speedtestwindow::Button1Click() {
  if (running_) return;
  c_.v.setitems(results, {});
  cesuClick();
}

std::string speedtestwindow::resultline(const std::string& name, const echoresult& r) {
  const int t = r.replied() ? r.rttms : timeoutms;
  if (t >= timeoutms) return "Request timed out.";
  if (t <= 0) return name + ":  time<1 ms";
  return name + ":  time=" + std::to_string(t) + " ms";
}

void speedtestwindow::cesuClick() {
  if (running_) return;
  auto& v = c_.v;
  const std::string line = v.text(linebox);
  if (containsnocase(line, choosehint) || trimblanks(line).empty()) {
    v.setfocus(linebox);
    return;
  }
  const auto fields = lookupline(c_.s, c_.cfg, v.text(areabox), line);
  bool empty = true;
  for (const auto& f : fields) empty = empty && f.empty();
  if (empty) {
    v.messagebox(mainform, c_.text(noentry), c_.title(), msgicon::none, msgbuttons::ok);
    return;
  }
  seriesguard series(running_);
  v.setitems(results, {});
  const auto main = v.geometry(mainform);
  v.moveform(speedform, main.left + 300, main.top + 20);
  v.showform(speedform);
  const echorequest request{fields[0], datasize, 64, timeoutms};
  v.setenabled(cesu, false);
  for (int i = 0; i < requests; ++i) {
    echoresult r;
    const bool sent = swallow([&] {
      if (!c_.machine.echo) throw std::runtime_error("no echo facility");
      r = c_.machine.echo->echo(request);
    });
    // A name that does not resolve, or a request that cannot go out, ends the series.
    if (!sent || r.what == echoresult::outcome::unresolved ||
        r.what == echoresult::outcome::failed) {
      break;
    }
    ICMPReply(r);
    c_.loop.processevents();
  }
  v.setenabled(cesu, true);
}

void speedtestwindow::ICMPReply(const echoresult& r) {
  auto& v = c_.v;
  const std::string line = v.text(linebox);
  if (line.empty()) {
    v.messagebox(mainform, c_.text(noline), c_.title(), msgicon::none, msgbuttons::ok);
  }
  auto items = v.items(results);
  items.push_back(resultline(line.substr(0, line.find(',')), r));
  v.setitems(results, items);
}

}  // namespace quorvin
