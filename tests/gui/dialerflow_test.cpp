// A connection as a user makes it in the real windows on the offscreen platform: sign in
// to the stand-in service on loopback, take a line, connect over the simulated dial-up
// layer, watch the traffic, disconnect.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/application.h"
#include "app/languages.h"
#include "app/mainwindow.h"
#include "backends/sim/simdialup.h"
#include "common/appfixture.h"
#include "gui/qtloop.h"
#include "gui/qtview.h"
#include "standin/standin.h"

namespace quorvin {
namespace {

// The standard accounts and lines; the first line dials quickly.
std::string seed() {
  return testing::standardseed() + "\n[host 127.0.1.1]\ndialtime = 300\ndial = up\n";
}

class dialerflowtest : public ::testing::Test {
 protected:
  // The seed text is handed to the service here and parsed again for the simulated dial layer
  // below, so both sides know the same lines and the same dial users.
  dialerflowtest() : service(seed()) {
    // Runs in the body, after every member initializer, so cfg has already been loaded from the
    // default path before pointclient is given it; the view built below reads cfg.codepage only
    // after that.
    service.pointclient(cfg);
    machine.name = "sim";
    // The last test casts machine.dial back to simdialup to inspect its connections, so what is
    // installed here must stay a simdialup.
    machine.dial = std::make_unique<simdialup>(loop, parsesimnetwork(seed(), "seed.ini"),
                                               parsesimdialusers(seed(), "seed.ini"));
    view = std::make_unique<qtview>(loop, httpclient(codepage(cfg.codepage)));
    // The program's exit request is only recorded; the tests then expect 0 in exitcode after
    // closemain.
    view->setexitfunction([this](int code) { exitcode = code; });
    // URLs the program asks to open are dropped.
    view->setopener([](const QUrl&) {});
  }

  // Runs the windows' events until `done` holds or `ms` have passed.
  bool waitfor(const std::function<bool()>& done, int ms) {
    // Each pass runs a nested event loop that a 20 ms single-shot timer ends, so network replies,
    // dial steps and window timers get delivered between checks. For example, ms = 10000 allows
    // about 500 passes. done is asked once more after the loop, so a condition met during the last
    // pass still counts.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < ms) {
      QEventLoop wait;
      QTimer::singleShot(20, &wait, &QEventLoop::quit);
      wait.exec();
    }
    return done();
  }

  std::string text(const char* name) { return view->text({mainform, name}); }
  bool enabled(const char* name) { return view->enabled({mainform, name}); }
  void click(const char* name) {
    // A name that is not a button on the main window makes click do nothing, so a wrong name only
    // shows up as a later failed expectation.
    if (auto* b = qobject_cast<QAbstractButton*>(view->control({mainform, name}))) b->click();
  }

  testing::standin service;
  testing::tempdir dir;
  buildconfig cfg = loadconfig(defaultconfigpath());
  registry reg{opensqlitestore(":memory:"), opensqlitestore(":memory:")};
  // Members are destroyed in reverse order, so view and machine, which were both given loop, go
  // before it.
  qtloop loop;
  platformset machine;
  std::unique_ptr<qtview> view;
  std::optional<int> exitcode;
};

TEST_F(dialerflowtest, signinconnectwatchthetrafficanddisconnect) {
  // The login window is modal: a timer plays the user inside its loop.
  QTimer typist;
  typist.setInterval(20);
  QObject::connect(&typist, &QTimer::timeout, [&] {
    QWidget* login = view->window(loginform);
    if (!login || !login->isVisible()) return;
    // Stopped before acting, so a later tick cannot type and log in a second time.
    typist.stop();
    qobject_cast<QLineEdit*>(view->control({loginform, "edt_user"}))->setText("alice");
    qobject_cast<QLineEdit*>(view->control({loginform, "edt_pass"}))->setText("secret1");
    qobject_cast<QAbstractButton*>(view->control({loginform, "btn_login"}))->click();
  });
  typist.start();
  // application::start shows the modal login window and does not return until it ends, which is
  // why the typist timer is started first.
  application app(cfg, reg, *view, loop, machine, dir.path().string() + "/",
                  (dir.path() / "key").string());
  ASSERT_TRUE(app.start());

  // The show work picks the first area and its first line.
  ASSERT_TRUE(waitfor([&] { return text("IPAddrTxt") == "香港-01"; }, 10000))
      << text("AreaTxt2") << " / " << text("IPAddrTxt");
  EXPECT_TRUE(enabled("btn_conn"));
  EXPECT_FALSE(enabled("btn_disconn"));

  // The button states swap as soon as the click is handled, before the dial has finished.
  click("btn_conn");
  EXPECT_FALSE(enabled("btn_conn"));
  EXPECT_TRUE(enabled("btn_disconn"));
  EXPECT_FALSE(enabled("AreaTxt2"));
  // Waits for the simulated dial to complete.
  ASSERT_TRUE(waitfor([&] { return text("statuslabel") == "连接成功"; }, 10000))
      << text("statuslabel");
  EXPECT_EQ(text("StatusBar1.0"), "服务器连接成功");
  // The traffic shows with the first tick of the online timer.
  ASSERT_TRUE(waitfor([&] { return !text("datalabel").empty(); }, 10000));
  const std::string traffic = text("datalabel");
  // rfind with position 0 is a starts-with test.
  EXPECT_EQ(traffic.rfind("已加速:", 0), 0u) << traffic;
  EXPECT_NE(traffic.find("KB/"), std::string::npos) << traffic;
  // The online time reads below ten seconds on the first tick.
  EXPECT_NE(traffic.find("  在线时间:00:00:0"), std::string::npos) << traffic;
  EXPECT_EQ(text("StatusBar1.1"), traffic);
  EXPECT_EQ(text("linelabel"), "连接线路：香港-01");
  EXPECT_TRUE(app.session().vpnconnected);

  // The disconnect runs to the end inside the click, so the texts below are read without waiting.
  click("btn_disconn");
  EXPECT_EQ(text("statuslabel"), "连接已经断开");
  EXPECT_EQ(text("StatusBar1.0"), "连接已断开");
  // Every control locked while connected is enabled again.
  for (const char* name : {"btn_conn", "AreaTxt2", "IPAddrTxt", "rb_pptp", "rb_lp2p", "btn_speed",
                           "cesu", "vt1", "routetype"}) {
    EXPECT_TRUE(enabled(name)) << name;
  }
  EXPECT_FALSE(enabled("btn_disconn"));
  EXPECT_FALSE(app.session().vpnconnected);
  auto& sim = static_cast<simdialup&>(*machine.dial);
  // The simulated dial layer holds no connection and no dial entry under the session's name.
  EXPECT_EQ(sim.connectioncount(), 0u);
  EXPECT_FALSE(sim.hasentry(app.session().entryname));

  app.main().closemain();
  EXPECT_EQ(exitcode, 0);
}

TEST_F(dialerflowtest, theprotocollabelfollowstheradiohoweveritischecked) {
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
  application app(cfg, reg, *view, loop, machine, dir.path().string() + "/",
                  (dir.path() / "key").string());
  ASSERT_TRUE(app.start());
  // The L2TP radio is named "rb_lp2p".
  auto* l2tp = qobject_cast<QAbstractButton*>(view->control({mainform, "rb_lp2p"}));
  auto* pptp = qobject_cast<QAbstractButton*>(view->control({mainform, "rb_pptp"}));
  ASSERT_EQ(text("protocollabel"), "协议: PPTP");

  // A screen reader's toggle action checks L2TP.
  QAccessibleInterface* ui = QAccessible::queryAccessibleInterface(l2tp);
  ASSERT_NE(ui, nullptr);
  ASSERT_NE(ui->actionInterface(), nullptr);
  // The accessibility toggle changes the check without a mouse click, so the label has to follow
  // the checked state itself.
  ui->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  ASSERT_TRUE(l2tp->isChecked());
  EXPECT_EQ(text("protocollabel"), "协议: L2TP");
  // The keyboard goes back to PPTP.
  ASSERT_TRUE(QTest::qWaitForWindowActive(view->window(mainform)));
  l2tp->setFocus();
  // Left moves the check from L2TP to the previous radio in the group, PPTP.
  QTest::keyClick(l2tp, Qt::Key_Left);
  ASSERT_TRUE(pptp->isChecked());
  EXPECT_EQ(text("protocollabel"), "协议: PPTP");

  app.main().closemain();
}

}  // namespace
}  // namespace quorvin
