// The real windows on the offscreen platform, driven as a user drives them, against the
// stand-in service on loopback.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <functional>

#include "app/application.h"
#include "app/languages.h"
#include "common/appfixture.h"
#include "gui/qtloop.h"
#include "gui/qtview.h"
#include "standin/standin.h"
#include "support/strings.h"

namespace quorvin {
namespace {

// Acts in the windows step by step: each step waits for its condition, then acts. A
// message box that opens is read and answered with OK at once.
class user {
 public:
  // ready is polled on every tick; act runs once, the first time ready holds.
  struct step {
    std::function<bool()> ready;
    std::function<void()> act;
  };

  // The timer starts at construction and ticks in any event loop that runs, including the modal
  // loops that application::start opens.
  explicit user(qtview& v) : v_(v) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start();
  }

  // Steps run in the order they were queued, at most one per tick, and a step that is not ready
  // holds back all later ones.
  void then(std::function<bool()> ready, std::function<void()> act) {
    steps_.push_back({std::move(ready), std::move(act)});
  }
  // With no condition, the act runs on the first tick once the steps before it have been taken.
  void then(std::function<void()> act) {
    then([] { return true; }, std::move(act));
  }

  // Returns null when no control has that name or the control is of another type; type and click
  // ignore null, whereas acts that dereference the result directly would crash.
  template <class T>
  T* control(const char* form, const char* name) {
    return qobject_cast<T*>(v_.control({form, name}));
  }
  // False both for a window not made yet and for one that is hidden.
  bool shown(const char* form) {
    QWidget* w = v_.window(form);
    return w != nullptr && w->isVisible();
  }
  void type(const char* form, const char* name, const std::string& text) {
    if (auto* edit = control<QLineEdit>(form, name)) edit->setText(QString::fromStdString(text));
  }
  void click(const char* form, const char* name) {
    if (auto* b = control<QAbstractButton>(form, name)) b->click();
  }
  // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so it is
  // emitted here by hand to make the program react as it would to a pick.
  void chooselanguage(int index) {
    if (auto* lang = control<QComboBox>(loginform, "lang")) {
      lang->setCurrentIndex(index);
      emit lang->activated(index);
    }
  }

  const std::vector<std::string>& boxes() const { return boxes_; }
  // The buttons of every box read so far, in order.
  const std::vector<std::string>& buttons() const { return buttons_; }
  // True once every step has been taken; the act of the last one may not have run yet, since acts
  // are deferred.
  bool done() const { return steps_.empty(); }

 private:
  void tick() {
    // While a message box is the active modal widget, tick records it, accepts it and runs no
    // step. A step with no condition that follows a click therefore acts only after that click's
    // box is closed.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes_.push_back(box->text().toStdString());
      for (QAbstractButton* b : box->buttons()) buttons_.push_back(b->text().toStdString());
      box->accept();
      return;
    }
    if (steps_.empty() || !steps_.front().ready()) return;
    // The step leaves the queue before its act is scheduled, so the act can queue further steps
    // and a later tick never runs it twice.
    auto s = std::move(steps_.front());
    steps_.pop_front();
    // Acts from a timer of its own: a timer is not delivered again while its handler
    // runs, and an act may open a modal window in which the next steps happen.
    QTimer::singleShot(0, std::move(s.act));
  }

  qtview& v_;
  QTimer timer_;
  std::deque<step> steps_;
  std::vector<std::string> boxes_;
  std::vector<std::string> buttons_;
};

class flowtest : public ::testing::Test {
 protected:
  flowtest() {
    // Tests that need another service replace it and call configure again before run.
    service = std::make_unique<testing::standin>(testing::standardseed());
    configure(*service);
  }
  void configure(testing::standin& s) {
    // Must run before run, which hands cfg to the view and the application.
    s.pointclient(cfg);
  }

  // One run of the program on fresh windows; returns what `start` returned.
  bool run(const std::function<void(user&)>& script) {
    // Each run makes a new view, driver and application, while dir, cfg and reg live for the whole
    // test, so a second run sees what the first stored.
    view = std::make_unique<qtview>(loop, httpclient(codepage(cfg.codepage)));
    view->setexitfunction([this](int code) { exitcode = code; });
    view->setopener([this](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
    driver = std::make_unique<user>(*view);
    // The script only queues steps; they execute inside start, whose modal windows keep the event
    // loop running.
    script(*driver);
    // The previous application is destroyed only once the new one is built.
    app = std::make_unique<application>(cfg, reg, *view, loop, machine, dir.path().string() + "/",
                                        (dir.path() / "key").string());
    // In these tests start returns true when the main window was reached and false when the user
    // left at the login window or a forced update ended the run.
    return app->start();
  }

  // Reads one text value under the program's key in reg's current-user root; a value never written
  // reads as empty, which the language test expects.
  std::string remembered(const std::string& name) {
    strings4 r(reg);
    r.setroot(regroot::currentuser);
    r.openkey("Software\\zidavuz", false);
    r.selectvalue(name);
    return r.readtext(false);
  }

  int loginrequests() const {
    int n = 0;
    // Each login request to the service leaves one log line containing "usercheck".
    for (const auto& line : service->loglines()) n += line.find("usercheck") != std::string::npos;
    return n;
  }

  testing::tempdir dir;
  buildconfig cfg = loadconfig(defaultconfigpath());
  registry reg{opensqlitestore(":memory:"), opensqlitestore(":memory:")};
  platformset machine;
  qtloop loop;
  std::unique_ptr<testing::standin> service;
  std::unique_ptr<qtview> view;
  std::unique_ptr<user> driver;
  std::unique_ptr<application> app;
  std::optional<int> exitcode;
  std::vector<std::string> opened;
};

TEST_F(flowtest, firststartthenrememberedvaluesatthenextstart) {
  bool empty = false;
  bool focused = false;
  EXPECT_TRUE(run([&](user& u) {
    u.then([&] { return u.shown(loginform); },
           [&] {
             // The first-start defaults are read in the same act, before anything is typed.
             empty = u.control<QLineEdit>(loginform, "edt_user")->text().isEmpty() &&
                     u.control<QLineEdit>(loginform, "edt_pass")->text().isEmpty() &&
                     !u.control<QCheckBox>(loginform, "chkpass")->isChecked() &&
                     u.control<QComboBox>(loginform, "lang")->currentIndex() == 0;
             focused = QApplication::focusWidget() == u.control<QLineEdit>(loginform, "edt_user");
             u.type(loginform, "edt_user", "alice");
             u.type(loginform, "edt_pass", "secret1");
             u.control<QCheckBox>(loginform, "chkpass")->setChecked(true);
             u.click(loginform, "btn_login");
           });
  }));
  EXPECT_TRUE(empty);
  EXPECT_TRUE(focused);
  EXPECT_TRUE(reg.root(regroot::currentuser).keyexists("Software\\zidavuz"));
  EXPECT_EQ(remembered("username"), "alice");
  EXPECT_NE(remembered("password"), "secret1");  // stored protected
  EXPECT_TRUE(view->window(mainform)->isVisible());
  EXPECT_EQ(view->text({mainform, "statuslabel"}), "未连接");

  // The next start offers what was remembered.
  std::string user_, pass_;
  bool checked = false;
  // Returns false here because the user leaves with btn_exit.
  EXPECT_FALSE(run([&](user& u) {
    u.then([&] { return u.shown(loginform); },
           [&] {
             user_ = u.control<QLineEdit>(loginform, "edt_user")->text().toStdString();
             pass_ = u.control<QLineEdit>(loginform, "edt_pass")->text().toStdString();
             checked = u.control<QCheckBox>(loginform, "chkpass")->isChecked();
             u.click(loginform, "btn_exit");
           });
  }));
  // The protected password comes back as plain text in the edit.
  EXPECT_EQ(user_, "alice");
  EXPECT_EQ(pass_, "secret1");
  EXPECT_TRUE(checked);
  EXPECT_EQ(exitcode, 0);
}

TEST_F(flowtest, refusedloginsshowtheirmessageinthewindow) {
  std::vector<std::string> status;
  EXPECT_FALSE(run([&](user& u) {
    struct attempt {
      const char* user;
      const char* pass;
    };
    // Three accounts, each refused for a different reason.
    for (auto a : {attempt{"alice", "wrong"}, attempt{"old", "oldpass"},
                   attempt{"trialuser", "trial1"}}) {
      u.then([&] { return u.shown(loginform); },
             [&u, a] {
               u.type(loginform, "edt_user", a.user);
               u.type(loginform, "edt_pass", a.pass);
               u.click(loginform, "btn_login");
             });
      // Runs only after the refusal's box has been answered, so the label is read once the box is
      // closed.
      u.then([&] {
        status.push_back(u.control<QLabel>(loginform, "Label3")->text().toStdString());
      });
    }
    u.then([&] { u.click(loginform, "btn_exit"); });
  }));
  const std::vector<std::string> expected = {"用户名或密码错误",
                                             "此帐户已过期，请及时充值后才能使用此功能",
                                             "此帐户免费测试时间已经用完，请注册正式帐户"};
  EXPECT_EQ(driver->boxes(), expected);
  // Each refusal shows the same words in its box and in the window's Label3.
  EXPECT_EQ(status, expected);
  EXPECT_EQ(exitcode, 0);
}

TEST_F(flowtest, traditionalchineseandenglishfromthelanguagebox) {
  std::string title, status, login, english;
  EXPECT_FALSE(run([&](user& u) {
    u.then([&] { return u.shown(loginform); },
           [&] {
             // Index 2 gives traditional Chinese here and index 1 English.
             u.chooselanguage(2);
             // Read right after the switch: the window's texts change as soon as the language is
             // chosen.
             title = view->window(loginform)->windowTitle().toStdString();
             status = u.control<QLabel>(loginform, "Label3")->text().toStdString();
             u.chooselanguage(1);
             login = u.control<QAbstractButton>(loginform, "btn_login")->text().toStdString();
             // An empty user name with English chosen gives an English box.
             u.type(loginform, "edt_user", "");
             u.type(loginform, "edt_pass", "x");
             u.click(loginform, "btn_login");
           });
    u.then([&] { u.click(loginform, "btn_exit"); });
  }));
  EXPECT_EQ(title, "QuorvinVPN（Quorvin國際網絡加速器）12.5");
  EXPECT_EQ(status, title);  // the bare title, no welcome words
  EXPECT_EQ(login, "Login");
  EXPECT_EQ(driver->boxes(), (std::vector<std::string>{"The user name cannot be empty"}));
  EXPECT_EQ(remembered("savelang"), "");  // nothing is stored without a login
}

TEST_F(flowtest, messageboxbuttonsfollowthelanguagebox) {
  EXPECT_FALSE(run([&](user& u) {
    for (int index : {0, 1, 2, 0}) {
      u.then([&] { return u.shown(loginform); },
             [&u, index] {
               // The first pass chooses nothing, so its box shows the language in use before any
               // choice; the last pass chooses 0 again. Trace: indexes 0, 1, 2, 0 with no buttons
               // recorded on the first pass only.
               if (index != 0 || !u.buttons().empty()) u.chooselanguage(index);
               u.type(loginform, "edt_user", "");
               u.click(loginform, "btn_login");
             });
    }
    u.then([&] { u.click(loginform, "btn_exit"); });
  }));
  // Simplified Chinese before any choice, English, traditional Chinese, and back.
  EXPECT_EQ(driver->buttons(), (std::vector<std::string>{"确定", "OK", "確定", "确定"}));
  // Four boxes against four recorded buttons: each box has a single button.
  EXPECT_EQ(driver->boxes().size(), 4u);
}

TEST_F(flowtest, aforcedupdateopensthebrowserandendswithoutalogin) {
  // substr drops the standard seed's leading service section, of servicesection().size()
  // characters, so this service section replaces it.
  service = std::make_unique<testing::standin>(
      "[service]\nversion = 12.6\nupdatemode = 3\ndownload = http://127.0.0.1:1/new.exe\n"
      "directip = 1.2.3.4\n" +
      testing::standardseed().substr(testing::servicesection().size()));
  // The new service replaced the one cfg was pointed at, so cfg is pointed again.
  configure(*service);
  EXPECT_FALSE(run([&](user& u) {
    u.then([&] { return u.shown(loginform); },
           [&] {
             u.type(loginform, "edt_user", "alice");
             u.type(loginform, "edt_pass", "secret1");
             u.click(loginform, "btn_login");
           });
  }));
  // Only the download link is opened.
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:1/new.exe"}));
  EXPECT_EQ(exitcode, 0);
  // No login request reached the service.
  EXPECT_EQ(loginrequests(), 0);
}

TEST_F(flowtest, theregistrationwindowchecksbeforeitposts) {
  EXPECT_FALSE(run([&](user& u) {
    // sButton1 on the login window opens TForm2.
    u.then([&] { return u.shown(loginform); }, [&] { u.click(loginform, "sButton1"); });
    u.then([&] { return u.shown("TForm2"); },
           [&] {
             // A user name with a space is refused before anything is posted.
             u.type("TForm2", "UserID", "bad name");
             u.click("TForm2", "sButton1");
           });
    u.then([&] {
      u.type("TForm2", "UserID", "newbie");
      // A five-character password is refused in its turn.
      u.type("TForm2", "Upassword", "abc12");
      u.click("TForm2", "sButton1");
    });
    // Every field now passes, so the form posts and a success box follows.
    u.then([&] {
      u.type("TForm2", "Upassword", "abc123");
      u.type("TForm2", "Upassword2", "abc123");
      u.type("TForm2", "User_Address", "somewhere");
      u.click("TForm2", "sButton1");
    });
    // Waits until TForm2 has closed after the success box.
    u.then([&] { return !u.shown("TForm2"); }, [&] { u.click(loginform, "btn_exit"); });
  }));
  EXPECT_EQ(driver->boxes(),
            (std::vector<std::string>{"用户名只能为字母和数字或两者的组合", "密码至少6位", "注册成功"}));
  EXPECT_EQ(exitcode, 0);
}

TEST_F(flowtest, arememberedenglishchoiceandaplaintextpasswordfromanearlierversion) {
  {
    // The writer goes out of scope before run, so the program reads a finished store.
    strings4 r(reg);
    r.setroot(regroot::currentuser);
    r.openkey("Software\\zidavuz", true);
    r.selectvalue("savelang");
    r.writetext("1");
    r.selectvalue("savepassword");
    r.writeflag(true);
    r.selectvalue("username");
    r.writetext("alice");
    r.selectvalue("password");
    r.writetext("secret1");  // as earlier versions stored it
  }
  std::string caption, pass;
  EXPECT_TRUE(run([&](user& u) {
    u.then([&] { return u.shown(loginform); },
           [&] {
             caption = u.control<QAbstractButton>(loginform, "btn_login")->text().toStdString();
             pass = u.control<QLineEdit>(loginform, "edt_pass")->text().toStdString();
             // Remembering is switched off before the login.
             u.control<QCheckBox>(loginform, "chkpass")->setChecked(false);
             u.click(loginform, "btn_login");
           });
  }));
  EXPECT_EQ(caption, "Login");
  EXPECT_EQ(pass, "secret1");
  // The remembered English choice reaches the main window too.
  EXPECT_EQ(view->text({mainform, "statuslabel"}), "Disconnected");
  // Remember unchecked: the stored values stay as they were.
  EXPECT_EQ(remembered("password"), "secret1");
  EXPECT_EQ(remembered("username"), "alice");
}

TEST_F(flowtest, adeclinedupdategoesontothemainwindow) {
  service = std::make_unique<testing::standin>(
      "[service]\nversion = 12.6\nupdatemode = 1\ndownload = http://127.0.0.1:1/new.exe\n"
      "directip = 1.2.3.4\n" +
      testing::standardseed().substr(testing::servicesection().size()));
  configure(*service);
  std::string prompt;
  EXPECT_TRUE(run([&](user& u) {
    u.then([&] { return u.shown(loginform); },
           [&] {
             u.type(loginform, "edt_user", "alice");
             u.type(loginform, "edt_pass", "secret1");
             u.click(loginform, "btn_login");
           });
    // After the login, TForm6 offers the update; sButton2 declines it.
    u.then([&] { return u.shown("TForm6"); },
           [&] {
             prompt = view->window("TForm6")->windowTitle().toStdString();
             u.click("TForm6", "sButton2");
           });
  }));
  EXPECT_EQ(prompt, "软件更新");
  EXPECT_TRUE(opened.empty());
  // Exactly one login request, the one that brought the update offer.
  EXPECT_EQ(loginrequests(), 1);
  EXPECT_TRUE(view->window(mainform)->isVisible());
}

// The main window is made only after the login; the language remembered at the login
// window reaches it all the same.
struct rememberedlanguage {
  const char* savelang;
  const char* speed;
  const char* delay;
  const char* connect;
};

// Each case runs on a fresh flowtest, with its own empty reg.
class rememberedlanguagetest : public flowtest,
                               public ::testing::WithParamInterface<rememberedlanguage> {};

TEST_P(rememberedlanguagetest, reachesthemainwindowmadeafterthelogin) {
  const auto& lang = GetParam();
  {
    strings4 r(reg);
    r.setroot(regroot::currentuser);
    r.openkey("Software\\zidavuz", true);
    r.selectvalue("savelang");
    r.writetext(lang.savelang);
    r.selectvalue("savepassword");
    r.writeflag(true);
    r.selectvalue("username");
    r.writetext("alice");
    r.selectvalue("password");
    r.writetext("secret1");
  }
  bool madebeforelogin = true;
  EXPECT_TRUE(run([&](user& u) {
    u.then([&] { return view->shown(loginform); },
           [&] {
             // Null means the main window does not exist yet while the login window is shown.
             madebeforelogin = view->madewindow(mainform) != nullptr;
             u.click(loginform, "btn_login");
           });
  }));
  EXPECT_FALSE(madebeforelogin);
  EXPECT_EQ(view->text({mainform, "btn_speed"}), lang.speed);
  EXPECT_EQ(view->text({mainform, "vt1.1"}), lang.delay);
  EXPECT_EQ(view->text({mainform, "btn_conn"}), lang.connect);
}

// The stored choices match the language box indexes, 1 for English and 2 for traditional Chinese.
INSTANTIATE_TEST_SUITE_P(
    languages, rememberedlanguagetest,
    ::testing::Values(rememberedlanguage{"1", "Bat Speed", "Delay(ms)", "Connect"},
                      rememberedlanguage{"2", "批量測速", "延時(ms)", "啓 動"}));

}  // namespace
}  // namespace quorvin
