// The demo's change-line hotkey hears the desktop's keyboard: on a private X server, a
// real F6 (through XTEST) moves the simulated machine's connection to the next line.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <fstream>
#include <functional>

#include "app/application.h"
#include "app/mainwindow.h"
#include "backends/platform.h"
#include "backends/sim/simdialup.h"
#include "backends/sim/simhotkeys.h"
#include "backends/sim/simpinger.h"
#include "backends/sim/simroutetable.h"
#include "common/appfixture.h"
#include "common/xdisplay.h"
#include "gui/qtloop.h"
#include "gui/qtview.h"
#include "session/windows.h"
#include "settings/settingswindow.h"
#include "standin/standin.h"

namespace quorvin {
namespace {

using testing::envvar;
using testing::onpath;
using testing::xdotool;
using testing::xvfb;

// The standard accounts and lines; both lines of the first area dial quickly.
std::string seed() {
  return testing::standardseed() +
         "\n[host 127.0.1.1]\ndialtime = 300\ndial = up\n"
         "\n[host 127.0.1.2]\ndialtime = 300\ndial = up\n";
}

class demohotkeytest : public ::testing::Test {
 protected:
  // The test is skipped rather than failed when Xvfb or xdotool is missing or the server does not
  // start.
  void SetUp() override {
    if (!onpath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (!onpath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    server = std::make_unique<xvfb>();
    if (server->display().empty()) GTEST_SKIP() << "Xvfb did not start";
    // DISPLAY points at the private server until the fixture ends; the nowayland member clears
    // WAYLAND_DISPLAY for the same span.
    display.emplace("DISPLAY", server->display().c_str());
    seedpath = (dir.path() / "seed.ini").string();
    std::ofstream(seedpath) << seed();
    service = std::make_unique<testing::standin>(seed());
    service->pointclient(cfg);
    view = std::make_unique<qtview>(loop, httpclient(codepage(cfg.codepage)));
    // The exit and opener hooks do nothing, so closing the application or following a link leaves
    // the test process running.
    view->setexitfunction([](int) {});
    view->setopener([](const QUrl&) {});
  }

  // Spins the Qt event loop in 20 ms slices until done holds or ms pass. done is asked once more
  // at the end, so a success in the last slice still counts.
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

  // The typist polls every 20 ms and fills the login form once it is visible, then stops; it is
  // armed before the application starts, so it is already polling when the form appears.
  void signin() {
    QTimer typist;
    typist.setInterval(20);
    QObject::connect(&typist, &QTimer::timeout, [&] {
      QWidget* login = view->window(loginform);
      if (!login || !login->isVisible()) return;
      typist.stop();
      qobject_cast<QLineEdit*>(view->control({loginform, "edt_user"}))->setText("alice");
      qobject_cast<QLineEdit*>(view->control({loginform, "edt_pass"}))->setText("secret1");
      qobject_cast<QAbstractButton*>(view->control({loginform, "btn_login"}))->click();
    });
    typist.start();
    // *machine must already be set by the test; the application's files go under the temporary
    // folder with its key file beside them.
    app = std::make_unique<application>(cfg, reg, *view, loop, *machine, dir.path().string() + "/",
                                        (dir.path() / "key").string());
    ASSERT_TRUE(app->start());
  }

  // The settings from the main menu: the hotkey on, F6, confirmed; every message box the
  // confirmation raises is kept and answered.
  void turnonthehotkey() {
    QTimer user;
    user.setInterval(20);
    bool done = false;
    // A modal message box is handled first: its text is kept and it is accepted, so confirming the
    // settings cannot stall on a question.
    QObject::connect(&user, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes.push_back(box->text().toStdString());
        box->accept();
        return;
      }
      QWidget* w = view->window(settingsform);
      // done makes sure the settings are filled only once even though the timer keeps firing.
      if (done || !w || !w->isVisible()) return;
      done = true;
      // done is checked right after the menu action returns, so the settings window is shown and
      // handled while that action runs; the clicks are posted to run from its event loop.
      QTimer::singleShot(0, w, [this] {
        qobject_cast<QCheckBox*>(view->control({settingsform, "shortcutkeycheck"}))
            ->setChecked(true);
        auto* keys = qobject_cast<QComboBox*>(view->control({settingsform, "shortcutname"}));
        keys->setCurrentIndex(keys->findText("F6"));
        qobject_cast<QAbstractButton*>(view->control({settingsform, "sButton1"}))->click();
      });
    });
    user.start();
    qobject_cast<QAction*>(view->control({mainform, "N15"}))->trigger();
    EXPECT_TRUE(done);
  }

  // Sends a synthetic press and release at the centre of the row's first cell to the list's
  // viewport, where a real mouse click would arrive.
  void clickrow(int row) {
    auto* list = qobject_cast<QAbstractItemView*>(view->control({mainform, "vt1"}));
    // The row must exist in the list's model, or the test stops here.
    ASSERT_TRUE(list && list->model() && row < list->model()->rowCount());
    const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
    QWidget* area = list->viewport();
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, at, area->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier);
      QApplication::sendEvent(area, &e);
    }
  }

  std::string text(const char* name) { return view->text({mainform, name}); }

  testing::tempdir dir;
  std::unique_ptr<xvfb> server;
  std::optional<envvar> display;
  envvar nowayland{"WAYLAND_DISPLAY", nullptr};
  std::string seedpath;
  buildconfig cfg = loadconfig(defaultconfigpath());
  registry reg{opensqlitestore(":memory:"), opensqlitestore(":memory:")};
  qtloop loop;
  std::unique_ptr<testing::standin> service;
  std::unique_ptr<qtview> view;
  std::unique_ptr<platformset> machine;
  // app is declared last, so it is destroyed first, before the machine, view, loop and registry it
  // was given.
  std::unique_ptr<application> app;
  std::vector<std::string> boxes;
};

TEST_F(demohotkeytest, arealkeypresschangesthelineonthesimulatedmachine) {
  // The desktop source must give real keys that are not the simulated ones, so only the X server's
  // F6 can reach the application.
  machine = makeplatform("sim", seedpath, loop, {}, hotkeysource::desktop);
  ASSERT_NE(machine->keys, nullptr);
  EXPECT_EQ(dynamic_cast<simhotkeys*>(machine->keys.get()), nullptr);
  signin();
  ASSERT_TRUE(waitfor([&] { return text("IPAddrTxt") == "香港-01"; }, 10000)) << text("IPAddrTxt");
  turnonthehotkey();
  // No message box may appear when the desktop has global hotkeys; boxes.front() is streamed only
  // when the expectation fails, and then boxes is not empty.
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_EQ(app->session().shortcutkeycheck, "2");

  // The first line of the list is selected by a click before connecting.
  clickrow(0);
  qobject_cast<QAbstractButton*>(view->control({mainform, "btn_conn"}))->click();
  ASSERT_TRUE(waitfor([&] { return text("statuslabel") == "连接成功"; }, 10000))
      << text("statuslabel");

  // The key is pressed through the private X server, not through any simulated keyboard.
  ASSERT_TRUE(xdotool(server->display(), "F6"));
  // The announcement, the silent disconnect, the waits and the dial of the next line.
  ASSERT_TRUE(waitfor([&] { return text("IPAddrTxt") == "香港-02"; }, 15000))
      << text("IPAddrTxt") << " / " << text("statuslabel");
  EXPECT_TRUE(waitfor([&] { return text("statuslabel") == "连接成功"; }, 10000))
      << text("statuslabel");
  // The connection now uses the second host from the seed.
  EXPECT_EQ(app->session().serverip, "127.0.1.2");
  // The test disconnects before closing the main window, so it ends without a live connection.
  qobject_cast<QAbstractButton*>(view->control({mainform, "btn_disconn"}))->click();
  app->main().closemain();
}

// A demo on a desktop without global hotkeys tells the user when the hotkey is turned
// on, as the real machine does there.
TEST_F(demohotkeytest, adesktopwithoutglobalhotkeyssaysso) {
  // With DISPLAY unset, there is no desktop for the hotkey to listen on.
  envvar nodisplay("DISPLAY", nullptr);
  machine = makeplatform("sim", seedpath, loop, {}, hotkeysource::desktop);
  signin();
  ASSERT_TRUE(waitfor([&] { return text("IPAddrTxt") == "香港-01"; }, 10000)) << text("IPAddrTxt");
  turnonthehotkey();
  // Exactly one box is raised when the hotkey is confirmed, and it carries the no-global-hotkeys
  // notice.
  EXPECT_EQ(boxes, std::vector<std::string>{"此桌面不提供全局热键"});
  app->main().closemain();
}

// The tour and the tests press the simulated desktop's keys; a demo on a desktop
// without global hotkeys has none, as the real machine has none there.
TEST(demohotkeys, thesourcedecideswhosekeyboardisheard) {
  testing::tempdir dir;
  const std::string seedpath = (dir.path() / "seed.ini").string();
  std::ofstream(seedpath) << seed();
  // Clearing both DISPLAY and WAYLAND_DISPLAY leaves no desktop, so desktop hotkeys are
  // unavailable.
  envvar nodisplay("DISPLAY", nullptr);
  envvar nowayland("WAYLAND_DISPLAY", nullptr);
  qtloop loop;
  // The default source gives the simulated keys.
  auto simulated = makeplatform("sim", seedpath, loop);
  EXPECT_NE(dynamic_cast<simhotkeys*>(simulated->keys.get()), nullptr);
  auto desktop = makeplatform("sim", seedpath, loop, {}, hotkeysource::desktop);
  // With the desktop source and no desktop, keys is null rather than falling back to the simulated
  // keys.
  EXPECT_EQ(desktop->keys, nullptr);
  // The rest of the machine stays simulated.
  EXPECT_EQ(desktop->name, "sim");
  ASSERT_TRUE(desktop->dial && desktop->routes && desktop->echo);
  const dialup& dial = *desktop->dial;
  const routetable& routes = *desktop->routes;
  const pinger& echo = *desktop->echo;
  // typeid on a reference gives the dynamic type, so each part must be exactly the sim class and
  // not a subclass.
  EXPECT_EQ(typeid(dial), typeid(simdialup));
  EXPECT_EQ(typeid(routes), typeid(simroutetable));
  EXPECT_EQ(typeid(echo), typeid(simpinger));
}

}  // namespace
}  // namespace quorvin
