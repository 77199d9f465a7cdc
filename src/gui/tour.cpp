#include "gui/tour.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QTextBrowser>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "backends/platform.h"
#include "backends/sim/simbrowserdata.h"
#include "backends/sim/simhotkeys.h"
#include "gui/qtview.h"
#include "support/registry.h"
#include "support/swallow.h"

namespace quorvin {

namespace {

constexpr const char* loginname = "Tfrmlogin";
constexpr const char* mainname = "Tfrmmain";
constexpr const char* speedname = "TForm1";
constexpr const char* seenproperty = "tourseen";

// A window opened from a menu of the main window, pictured and closed with its cancel
// button.
struct menuwindow {
  const char* item;
  const char* form;
  const char* what;
  const char* cancel;
};

constexpr menuwindow menuwindows[] = {
    {"N11", "TForm2", "registration", "sButton2"},
    {"N3", "TForm3", "recharge", "sButton2"},
    {"N4", "TForm4", "password-change", "sButton2"},
    {"N15", "TForm7", "settings", "sButton2"},
};

}  // namespace

tour::tour(qtview& v, std::string folder, std::ostream& out)
    : v_(v), folder_(std::move(folder)), out_(out) {
  auto pagehere = [this](const char* form, const char* panel) {
    auto* page = qobject_cast<QTextBrowser*>(v_.control({form, panel}));
    return page && !page->toPlainText().trimmed().isEmpty();
  };

  steps_.push_back({"the login window",
                    [this, pagehere] {
                      return shownfor(loginname, 800) &&
                             (pagehere(loginname, "wb1") || shownfor(loginname, 5000));
                    },
                    [this] {
                      picture(loginname, "login");
                      // The password box is never printed.
                      say(loginname, {"", "edt_user", "chkpass", "lang", "Label3"});
                    }});
  // The language box as a user picks from it: English, traditional, then back.
  const std::pair<int, const char*> languages[] = {
      {1, "login-english"}, {2, "login-traditional"}, {0, ""}};
  for (const auto& [index, what] : languages) {
    steps_.push_back(
        {std::string("language ") + std::to_string(index), [] { return true; },
         [this, index = index, what = std::string(what)] {
           if (auto* lang = qobject_cast<QComboBox*>(v_.control({loginname, "lang"}))) {
             lang->setCurrentIndex(index);
             emit lang->activated(index);
           }
           if (what.empty()) return;
           picture(loginname, what);
           say(loginname, {"", "sGroupBox1", "btn_login", "Label3"});
         }});
  }
  steps_.push_back(
      {"signing in", [] { return true; },
       [this] {
         out_ << "tour: clicking btn_login\n";
         if (auto* login = qobject_cast<QAbstractButton*>(v_.control({loginname, "btn_login"}))) {
           login->click();
         }
         if (v_.formvisible(loginname)) {
           picture(loginname, "login-refused");
           say(loginname, {"Label3"});
           fail("the login was not accepted");
         }
       }});
  steps_.push_back({"the main window",
                    [this, pagehere] {
                      return shownfor(mainname, 1500) &&
                             (pagehere(mainname, "wbtop") || shownfor(mainname, 6000));
                    },
                    [this] {
                      picture(mainname, "main");
                      say(mainname, {"", "userlabel", "localiplabel", "statuslabel",
                                     "protocollabel", "linelabel", "datalabel", "StatusBar1.0",
                                     "StatusBar1.1", "AreaTxt2", "IPAddrTxt", "routetype"});
                      const auto& balloon = v_.lastballoon();
                      if (!balloon.first.empty()) {
                        out_ << "balloon: " << balloon.first << " / " << balloon.second << "\n";
                      }
                      sayadapters();
                    }});
  // The line list: an area with lines of several delays, a batch test for a few
  // seconds, a row chosen and its speed test.
  steps_.push_back({"choosing an area", [] { return true; },
                    [this] {
                      auto* area = qobject_cast<QComboBox*>(v_.control({mainname, "AreaTxt2"}));
                      const int index = area ? area->findText(QString::fromUtf8("美国")) : -1;
                      if (index >= 0) {
                        area->setCurrentIndex(index);
                        emit area->activated(index);
                      }
                      picture(mainname, "lines");
                      say(mainname, {"AreaTxt2", "IPAddrTxt"});
                      sayrows();
                    }});
  steps_.push_back({"starting the batch test", [] { return true; },
                    [this] {
                      click(mainname, "btn_speed");
                      say(mainname, {"btn_speed"});
                    }});
  steps_.push_back({"the batch test", [this] { return waiting_.elapsed() > 5000; },
                    [this] {
                      picture(mainname, "batch-test");
                      sayrows();
                      click(mainname, "btn_speed");
                      say(mainname, {"btn_speed"});
                    }});
  steps_.push_back({"choosing a row", [] { return true; },
                    [this] {
                      clickrow(0);
                      picture(mainname, "line-chosen");
                      say(mainname, {"IPAddrTxt", "linelabel"});
                    }});
  // The series blocks the window while it runs, as the single test always has.
  steps_.push_back({"the speed test", [] { return true; }, [this] { click(mainname, "cesu"); }});
  // Pictured once the series is over, which gives the button back.
  steps_.push_back({"the speed-test window",
                    [this] {
                      return shownfor(speedname, 300) && v_.enabled({mainname, "cesu"});
                    },
                    [this] {
                      picture(speedname, "speed-test");
                      say(speedname, {""});
                      for (const auto& line : v_.items({speedname, "ListBox1"})) {
                        out_ << speedname << ".ListBox1: " << line << "\n";
                      }
                      v_.closeform(speedname);
                    }});
  // Overseas mode: the route list's first named section keeps its networks on the local
  // gateway.
  steps_.push_back({"choosing overseas mode", [] { return true; },
                    [this] {
                      auto* mode = qobject_cast<QComboBox*>(v_.control({mainname, "routetype"}));
                      if (mode && mode->count() > 1) {
                        mode->setCurrentIndex(1);
                        emit mode->activated(1);
                      }
                      picture(mainname, "overseas-mode");
                      say(mainname, {"routetype"});
                      rowsbefore_ = forwardrows();
                      out_ << "routes: the forward table holds " << rowsbefore_ << " rows\n";
                    }});
  // A connection to the first line of the first area, its traffic after a few seconds,
  // and the disconnect.
  steps_.push_back({"connecting", [] { return true; },
                    [this] {
                      for (const char* box : {"AreaTxt2", "IPAddrTxt"}) {
                        auto* combo = qobject_cast<QComboBox*>(v_.control({mainname, box}));
                        if (combo && combo->count() > 0) {
                          combo->setCurrentIndex(0);
                          emit combo->activated(0);
                        }
                      }
                      click(mainname, "btn_conn");
                      picture(mainname, "connecting");
                      say(mainname, {"AreaTxt2", "IPAddrTxt", "statuslabel", "StatusBar1.0"});
                    }});
  steps_.push_back(
      {"connected",
       [this] {
         return v_.text({mainname, "statuslabel"}) == "连接成功" && waiting_.elapsed() > 9000;
       },
       [this] {
         picture(mainname, "connected");
         say(mainname, {"statuslabel", "linelabel", "datalabel", "StatusBar1.0", "StatusBar1.1"});
         const std::size_t rows = forwardrows();
         out_ << "routes: " << (rows > rowsbefore_ ? rows - rowsbefore_ : 0)
              << " written into the forward table (" << rows << " rows)\n";
         sayadapters();
       }});
  steps_.push_back({"disconnecting", [] { return true; },
                    [this] {
                      click(mainname, "btn_disconn");
                      picture(mainname, "disconnected");
                      say(mainname, {"statuslabel", "StatusBar1.0"});
                      out_ << "routes: the forward table holds " << forwardrows() << " rows\n";
                    }});
  steps_.push_back({"the About box", [] { return true; },
                    [this] {
                      if (auto* about = qobject_cast<QAction*>(v_.control({mainname, "N1"}))) {
                        about->trigger();
                      }
                    }});
  for (const auto& m : menuwindows) {
    // Opening blocks in the window's own loop; the next step pictures and closes it.
    steps_.push_back({std::string("opening ") + m.what, [] { return true; },
                      [this, m] {
                        if (auto* item = qobject_cast<QAction*>(v_.control({mainname, m.item}))) {
                          item->trigger();
                        }
                      }});
    steps_.push_back(
        {std::string("the ") + m.what + " window",
         [this, m] { return shownfor(m.form, 500) || waiting_.elapsed() > 1500; },
         [this, m] {
           if (!v_.formvisible(m.form)) {
             out_ << m.form << ": not offered from " << m.item << " yet\n";
             return;
           }
           picture(m.form, m.what);
           say(m.form, {""});
           if (auto* cancel = qobject_cast<QAbstractButton*>(v_.control({m.form, m.cancel}))) {
             cancel->click();
           }
           if (v_.formvisible(m.form)) v_.closeform(m.form);
         }});
  }
  // The settings: automatic change, the one-key hotkey with cleaning; then a connect
  // and a press of the hotkey, which moves to the next line.
  steps_.push_back({"opening the settings", [] { return !QApplication::activeModalWidget(); },
                    [this] {
                      if (auto* item = qobject_cast<QAction*>(v_.control({mainname, "N15"}))) {
                        item->trigger();
                      }
                    }});
  steps_.push_back(
      {"turning on the automatic change and the hotkey", [this] { return shownfor("TForm7", 500); },
       [this] {
         for (const char* box : {"aclcheck", "shortcutkeycheck", "shortcutdelcheck"}) {
           if (auto* b = qobject_cast<QAbstractButton*>(v_.control({"TForm7", box}))) {
             b->setChecked(true);
           }
         }
         picture("TForm7", "settings-changed");
         say("TForm7",
             {"aclcheck", "acltime", "shortcutkeycheck", "shortcutname", "shortcutdelcheck"});
         click("TForm7", "sButton1");
       }});
  steps_.push_back(
      {"connecting again",
       [this] { return !v_.formvisible("TForm7") && !QApplication::activeModalWidget(); },
       [this] {
         // The change moves on from the row in focus.
         clickrow(0);
         click(mainname, "btn_conn");
         say(mainname, {"IPAddrTxt", "statuslabel"});
       }});
  steps_.push_back(
      {"connected again",
       [this] {
         return v_.text({mainname, "statuslabel"}) == "连接成功" && waiting_.elapsed() > 2000;
       },
       [this] {
         linebefore_ = v_.text({mainname, "IPAddrTxt"});
         say(mainname, {"IPAddrTxt", "statuslabel"});
         saybrowsers();
         auto* keys = machine_ ? dynamic_cast<simhotkeys*>(machine_->keys.get()) : nullptr;
         if (!keys) {
           out_ << "tour: this machine's hotkey cannot be pressed from here\n";
           return;
         }
         out_ << "tour: pressing F6 on the simulated desktop\n";
         keys->press(hotkeykey::f6);
       }});
  steps_.push_back({"the change to the next line",
                    [this] {
                      return v_.text({mainname, "statuslabel"}) == "连接成功" &&
                             v_.text({mainname, "IPAddrTxt"}) != linebefore_ &&
                             waiting_.elapsed() > 2000;
                    },
                    [this] {
                      picture(mainname, "next-line");
                      say(mainname, {"IPAddrTxt", "linelabel", "statuslabel"});
                      saybrowsers();
                      click(mainname, "btn_disconn");
                      say(mainname, {"statuslabel"});
                    }});
  steps_.push_back(
      {"the end", [this] { return !QApplication::activeModalWidget(); }, [this] { finish(); }});

  timer_.setInterval(100);
  QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

void tour::watch(platformset& machine, registry& reg) {
  machine_ = &machine;
  reg_ = &reg;
}

std::size_t tour::forwardrows() {
  if (!machine_ || !machine_->routes) return 0;
  const auto rows = machine_->routes->forwardtable();
  return rows ? rows->size() : 0;
}

void tour::sayadapters() {
  if (!machine_ || !machine_->nics || !reg_) return;
  auto& lm = reg_->root(regroot::localmachine);
  for (const auto& a : machine_->nics->GetAdaptersInfo()) {
    out_ << "adapter " << a.AdapterName << (a.dialup ? " (dial-up)" : "") << ": " << a.IpAddress
         << "/" << a.IpMask << ", gateway " << (a.Gateway.empty() ? "none" : a.Gateway);
    const std::string key = tcpipinterfaces + a.AdapterName;
    for (const char* name : {"NameServer", "DhcpNameServer"}) {
      std::optional<regvalue> v;
      swallow([&] {
        if (lm.keyexists(key)) v = lm.read(key, name);
      });
      if (v && std::holds_alternative<std::string>(*v)) {
        out_ << ", " << name << " \"" << std::get<std::string>(*v) << "\"";
      }
    }
    out_ << "\n";
  }
  out_.flush();
}

void tour::saybrowsers() {
  auto* browsers = machine_ ? dynamic_cast<simbrowserdata*>(machine_->browsers.get()) : nullptr;
  if (!browsers) return;
  for (const auto& b : browsers->browsers()) {
    std::size_t cookies = 0;
    std::size_t cache = 0;
    for (const auto& p : b.profiles) {
      cookies += p.cookies.size();
      cache += p.cache.size();
    }
    out_ << "browser " << b.name << ": " << cookies << " cookies, " << cache << " cache entries\n";
  }
  out_.flush();
}

void tour::start() {
  std::printf("tour: pictures go to %s\n", folder_.c_str());
  std::fflush(stdout);
  waiting_.start();
  timer_.start();
}

bool tour::shownfor(const std::string& form, int ms) {
  if (!v_.formvisible(form)) {
    shown_.erase(form);
    return false;
  }
  auto [it, fresh] = shown_.try_emplace(form);
  if (fresh) it->second.start();
  return it->second.elapsed() >= ms;
}

void tour::tick() {
  if (ended_) return;
  answerboxes();
  // Keeps the clocks of the windows in view running.
  for (const char* form : {loginname, mainname}) shownfor(form, 0);
  if (next_ >= steps_.size()) return;
  step& s = steps_[next_];
  if (!s.ready()) {
    if (waiting_.elapsed() > s.timeoutms) fail(s.name + " did not come about");
    return;
  }
  ++next_;
  out_ << "tour: " << s.name << "\n";
  out_.flush();
  waiting_.restart();
  // The act runs from a timer of its own: a timer's handler is not entered again while
  // it runs, and an act that blocks in a window's loop must leave the walk ticking.
  QTimer::singleShot(0, &timer_, [this, act = s.act] {
    act();
    waiting_.restart();
  });
}

void tour::answerboxes() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box || !box->isVisible() || box->property(seenproperty).toBool()) continue;
    box->setProperty(seenproperty, true);
    std::ostringstream name;
    name << folder_ << "/" << std::setw(2) << std::setfill('0') << ++pictures_ << "-message.png";
    box->grab().save(QString::fromStdString(name.str()));
    out_ << "message box \"" << box->windowTitle().toStdString()
         << "\": " << box->text().toStdString() << "\npicture: " << name.str() << "\n";
    QAbstractButton* answer = box->escapeButton();
    if (!answer && !box->buttons().isEmpty()) answer = box->buttons().front();
    if (answer) answer->click();
  }
}

void tour::picture(const std::string& form, const std::string& what) {
  QWidget* w = v_.window(form);
  if (!w) return;
  std::ostringstream name;
  name << folder_ << "/" << std::setw(2) << std::setfill('0') << ++pictures_ << "-" << what
       << ".png";
  const bool saved = w->grab().save(QString::fromStdString(name.str()));
  out_ << "picture: " << name.str() << (saved ? "" : " (could not be saved)") << "\n";
}

void tour::click(const std::string& form, const std::string& name) {
  out_ << "tour: clicking " << name << "\n";
  if (auto* button = qobject_cast<QAbstractButton*>(v_.control({form, name}))) button->click();
}

void tour::clickrow(int row) {
  auto* list = qobject_cast<QAbstractItemView*>(v_.control({mainname, "vt1"}));
  if (!list || !list->model() || row >= list->model()->rowCount()) return;
  // A press and a release on the row, as the mouse gives them.
  const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
  QWidget* area = list->viewport();
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, at, area->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(area, &e);
  }
}

void tour::sayrows() {
  for (const auto& r : v_.rows({mainname, "vt1"})) {
    out_ << mainname << ".vt1:";
    for (const auto& cell : r.cells) out_ << " | " << cell;
    out_ << "\n";
  }
  out_.flush();
}

void tour::say(const std::string& form, const std::vector<std::string>& controls) {
  for (const auto& name : controls) {
    out_ << form << "." << (name.empty() ? "caption" : name) << ": " << v_.text({form, name})
         << "\n";
  }
  out_.flush();
}

void tour::fail(const std::string& why) {
  if (ended_) return;
  ended_ = true;
  timer_.stop();
  out_ << "tour: failed: " << why << "\n";
  out_.flush();
  v_.endprocess(1);
}

void tour::finish() {
  if (ended_) return;
  ended_ = true;
  timer_.stop();
  out_ << "tour: done; pictures in " << folder_ << "\n";
  out_.flush();
  // The real way out: the main window's close path ends the process.
  v_.closeform(mainname);
  v_.endprocess(0);
}

}  // namespace quorvin
