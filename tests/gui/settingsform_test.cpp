// The settings window in the real windows on the offscreen platform: opened from the main
// window's menu after a login, read, changed and confirmed as a user does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>
#include <functional>

#include "app/application.h"
#include "common/appfixture.h"
#include "gui/forms.h"
#include "gui/qtloop.h"
#include "gui/qtview.h"
#include "session/windows.h"
#include "settings/settingswindow.h"
#include "standin/standin.h"
#include "support/strings.h"

namespace quorvin {
namespace {

// Each test must call start first, since it builds the service, the view and the application;
// opensettings and control then work on that view. Every message box opensettings answers has its
// text kept in boxes for the test to check afterwards.
class settingsformtest : public ::testing::Test {
 protected:
  // Signs in as alice in the language of `langindex` on the login window.
  void start(const std::string& seed, int langindex) {
    // The service is seeded and pointclient runs on cfg before the view and the application are
    // built, and both of those read the same cfg.
    service = std::make_unique<testing::standin>(seed);
    service->pointclient(cfg);
    view = std::make_unique<qtview>(loop, httpclient(codepage(cfg.codepage)));
    view->setexitfunction([](int) {});
    view->setopener([](const QUrl&) {});
    // The typist is a local timer, so it can only fire while app->start() below runs the event
    // loop. It polls every 20 ms until the login window is visible, then stops itself so the form
    // is filled in only once.
    QTimer typist;
    typist.setInterval(20);
    QObject::connect(&typist, &QTimer::timeout, [&] {
      QWidget* login = view->window(loginform);
      if (!login || !login->isVisible()) return;
      typist.stop();
      auto* lang = qobject_cast<QComboBox*>(view->control({loginform, "lang"}));
      lang->setCurrentIndex(langindex);
      // setCurrentIndex by itself does not emit activated, which Qt sends only for a user's
      // choice, so the signal is emitted by hand for whatever listens to the language pick.
      emit lang->activated(langindex);
      qobject_cast<QLineEdit*>(view->control({loginform, "edt_user"}))->setText("alice");
      qobject_cast<QLineEdit*>(view->control({loginform, "edt_pass"}))->setText("secret1");
      qobject_cast<QAbstractButton*>(view->control({loginform, "btn_login"}))->click();
    });
    typist.start();
    app = std::make_unique<application>(cfg, reg, *view, loop, machine, dir.path().string() + "/",
                                        (dir.path() / "key").string());
    // ASSERT_TRUE inside this void helper only returns from start; the calling test goes on unless
    // it checks for a fatal failure.
    ASSERT_TRUE(app->start());
  }

  // Opens the settings from the main menu; `act` runs once the window shows, and the
  // call returns when the window has closed (or after 10 s, closing it).
  void opensettings(const std::function<void()>& act) {
    // The user timer ticks every 20 ms for as long as the trigger below runs. It answers any modal
    // message box first, recording its text, and runs act at most once, and only after the
    // settings window is visible.
    QTimer user;
    user.setInterval(20);
    bool acted = false;
    QObject::connect(&user, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes.push_back(box->text().toStdString());
        box->accept();
        return;
      }
      QWidget* w = view->window(settingsform);
      if (acted || !w || !w->isVisible()) return;
      acted = true;
      // From a timer of its own: this one must go on answering the boxes the act opens.
      QTimer::singleShot(0, view->window(settingsform), act);
    });
    user.start();
    QTimer giveup;
    giveup.setSingleShot(true);
    QObject::connect(&giveup, &QTimer::timeout, [this] { view->closeform(settingsform); });
    giveup.start(10000);
    // The action named N15 opens the settings window, and both timers fire inside this call. If
    // acted is still false here, the window never showed, and the test fails without aborting.
    qobject_cast<QAction*>(view->control({mainform, "N15"}))->trigger();
    EXPECT_TRUE(acted);
  }

  template <class T>
  T* control(const char* name) {
    // Returns null when no control has that name or when it is not a T, since qobject_cast returns
    // null on a mismatch.
    return qobject_cast<T*>(view->control({settingsform, name}));
  }
  // Reads the current user's value under settingskey. Text comes back as it is, a number as its
  // decimal text, and (none) when nothing is stored, so a value that was never written can be told
  // from an empty one.
  std::string stored(const std::string& name) {
    auto v = reg.root(regroot::currentuser).read(settingskey, name);
    if (!v) return "(none)";
    if (auto* text = std::get_if<std::string>(&*v)) return *text;
    return std::to_string(std::get<std::uint32_t>(*v));
  }

  testing::tempdir dir;
  buildconfig cfg = loadconfig(defaultconfigpath());
  // Both stores are in memory, so nothing one test saves is seen by the next.
  registry reg{opensqlitestore(":memory:"), opensqlitestore(":memory:")};
  platformset machine;
  // loop is declared before view and app, so it is destroyed after both of them.
  qtloop loop;
  std::unique_ptr<testing::standin> service;
  std::unique_ptr<qtview> view;
  std::unique_ptr<application> app;
  std::vector<std::string> boxes;
};

TEST_F(settingsformtest, themenuopensthewindowinenglishandtheconfirmsaves) {
  // Language index 1 on the login form gives the English texts checked below.
  start(testing::standardseed(), 1);
  std::string title, group, dnsgroup, ok, hint5, hintlist, keyname;
  bool editable = false, keep = false, cancel = false, shown = false;
  int keycount = 0;
  opensettings([&] {
    title = view->window(settingsform)->windowTitle().toStdString();
    group = control<QGroupBox>("sGroupBox1")->title().toStdString();
    dnsgroup = control<QGroupBox>("sGroupBox5")->title().toStdString();
    ok = control<QAbstractButton>("sButton1")->text().toStdString();
    hint5 = control<QRadioButton>("sRadioButton5")->toolTip().toStdString();
    hintlist = control<QLineEdit>("dnsiptxt")->toolTip().toStdString();
    auto* keys = control<QComboBox>("shortcutname");
    editable = keys->isEditable();
    keycount = keys->count();
    keyname = keys->currentText().toStdString();
    keep = control<QRadioButton>("sRadioButton1")->isChecked();
    cancel = control<QAbstractButton>("sButton2")->property(cancelproperty).toBool();
    shown = control<QGroupBox>("sGroupBox1")->isVisible();
    // Ticking aclcheck and typing 45 into acltime before OK is what the stored and session values
    // are checked against after the call.
    control<QCheckBox>("aclcheck")->setChecked(true);
    control<QLineEdit>("acltime")->setText("45");
    control<QAbstractButton>("sButton1")->click();
  });
  EXPECT_EQ(title, "Advanced settings");
  EXPECT_EQ(group, "Auto Change IP setting");
  EXPECT_EQ(dnsgroup, "DNS Settings");
  EXPECT_EQ(ok, "OK");
  // The hints stay Chinese in every language.
  EXPECT_EQ(hint5, "此DNS拦截钓鱼、病毒、木马等网站  增强网银、证券、购物、游戏、隐私信息安全");
  EXPECT_EQ(hintlist, "输入你想设置的DNS服务器IP地址，2个地址之间用逗号分开");
  EXPECT_TRUE(editable);
  EXPECT_EQ(keycount, 9);
  EXPECT_EQ(keyname, "F6");
  EXPECT_TRUE(keep);
  EXPECT_TRUE(cancel);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(view->window(settingsform)->isVisible());
  // The stored flag is 1 while the session's aclcheck is 2 for the same setting, so each is
  // checked separately.
  EXPECT_EQ(stored("aclcheck"), "1");
  EXPECT_EQ(stored("acltime"), "45");
  // taskmincheck was not touched in act, yet OK stores it as well.
  EXPECT_EQ(stored("taskmincheck"), "1");
  EXPECT_EQ(app->session().aclcheck, "2");
  EXPECT_EQ(app->session().acltime, "45");
}

TEST_F(settingsformtest, arefusalkeepsthewindowopenwithoutoverseasmodethegroupsmoveup) {
  // Index 0 picks the language of the refusal text checked below, and the seed turns overseas mode
  // off, which hides the first two groups.
  start(testing::standardseed("overseas = no\n"), 0);
  std::string refusal;
  bool openafter = false, hidden = false;
  QRect redial, other, dns;
  opensettings([&] {
    hidden = !control<QGroupBox>("sGroupBox1")->isVisible() &&
             !control<QGroupBox>("sGroupBox2")->isVisible();
    redial = control<QGroupBox>("sGroupBox3")->geometry();
    other = control<QGroupBox>("sGroupBox4")->geometry();
    dns = control<QGroupBox>("sGroupBox5")->geometry();
    // 14 is below the shortest redial interval the form accepts, so OK is refused, nothing is
    // stored and the window stays open.
    control<QLineEdit>("redialtime")->setText("14");
    control<QAbstractButton>("sButton1")->click();  // the refusal's box is answered
    openafter = view->window(settingsform)->isVisible();
    // After the refusal, sButton2 is what closes the window, so opensettings can return.
    control<QAbstractButton>("sButton2")->click();
  });
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(openafter);
  EXPECT_EQ(boxes, (std::vector<std::string>{"自动重拨间隔时间不能小于15秒"}));
  EXPECT_EQ(stored("redialtime"), "(none)");
  // The redial group in the first column, "other" beside it, DNS right under both.
  EXPECT_EQ(redial.topLeft(), QPoint(8, 8));
  EXPECT_EQ(other.top(), 8);
  EXPECT_GT(other.left(), redial.right());
  EXPECT_EQ(dns.left(), 8);
  EXPECT_GT(dns.top(), std::max(redial.bottom(), other.bottom()));
  // DNS must start less than 16 pixels under the lower of the two columns, which shows it moved up
  // into the space the hidden groups left.
  EXPECT_LT(dns.top(), std::max(redial.bottom(), other.bottom()) + 16);
  EXPECT_FALSE(view->window(settingsform)->isVisible());
}

}  // namespace
}  // namespace quorvin
