#pragma once

#include <functional>
#include <memory>

#include "app/context.h"
#include "app/languages.h"
#include "app/loginwindow.h"

namespace quorvin {

class loginexchange;

// Operations of other subsystems that the main window's life calls. Each is set by the
// subsystem that provides it; one not provided yet is skipped.
struct mainwindowhooks {
  std::function<void()> restoreselection;
  std::function<void()> selectfirstarea;  // select area 0 and run the area change
  std::function<void()> fillselectedarea;
  std::function<void()> routetypeChange;
  std::function<void()> getlocaldns;
  std::function<void()> saveselection;
  std::function<void()> releasehotkey;
  std::function<void()> delroutes;
  std::function<void()> hangupentry;
  std::function<void()> userdisconnect;
  std::function<void()> connect;  // the connect command, as the connect button
  std::function<void(int)> openaccount;  // 0 registration, 1 recharge, 2 password change
  std::function<void()> opensettings;
};

// The main window `Tfrmmain`: its creation with the modal login, the show work, the
// close request and the close, the tray and the About box.
class mainwindow {
 public:
  mainwindow(appcontext& c, passwordvault vault);
  ~mainwindow();

  mainwindowhooks& hooks() { return hooks_; }
  languages& lang() { return lang_; }
  loginwindow& login() { return login_; }
  loginexchange& exchange() { return *exchange_; }

  // Creation: caption, the modal login, and either the close (no login) or the tray.
  // Returns loginok.
  bool FormCreate();
  // The second login window, never shown: applies the remembered choices once more.
  void createsecondlogin();
  void FormShow();
  void mainshowTimer();
  bool FormCloseQuery();
  void FormClose();
  // A close as the user asks for it: the close request first, then the close.
  void closemain();

  void N1Click();  // About
  void N9Click();  // show the main window from the tray
  void N7Click();  // exit from the tray

  looptimer& mainshow() { return *mainshow_; }

 private:
  static void call(const std::function<void()>& hook);
  void bindcontrols();

  appcontext& c_;
  languages lang_;
  loginwindow login_;
  std::unique_ptr<loginexchange> exchange_;
  mainwindowhooks hooks_;
  std::unique_ptr<looptimer> mainshow_;
};

}  // namespace quorvin
