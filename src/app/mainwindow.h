#pragma once

#include <functional>
#include <memory>

#include "session/context.h"
#include "app/languages.h"
#include "app/loginwindow.h"
#include "session/hooks.h"

namespace quorvin {

class loginexchange;

// The main window `Tfrmmain`: its creation with the modal login, the show work, the
// close request and the close, the tray and the About box.
class mainwindow {
 public:
  mainwindow(appcontext& c, std::unique_ptr<passwordstore> passwords);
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
