#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "session/context.h"
#include "app/languages.h"
#include "app/passwordstore.h"

namespace quorvin {

// The login window's own logic: the remembered values, the keys, the link buttons.
// The login itself is the login exchange, which this window calls.
class loginwindow {
 public:
  // Key of the remembered values and the stored settings.
  static constexpr const char* settingskey = quorvin::settingskey;

  // `passwords` keeps the remembered password.
  loginwindow(appcontext& c, languages& lang, std::unique_ptr<passwordstore> passwords);

  // Binds the window's controls. `login` runs one login attempt; `openaccount` opens
  // the registration (0) or recharge (1) window.
  void bind(std::function<void()> login, std::function<void(int)> openaccount);

  // Reads the remembered values into the boxes and applies the remembered language.
  void FormCreate();
  // Points the banner panel at the banner host.
  void FormShow();
  // At an accepted login: stores the choices; errors are ignored.
  void storechoices();

  // Stores that could not be used as they were; the window's creation tells the user of
  // each once, after the remembered language is applied.
  void setstorenotes(std::vector<storenote> notes) { notes_ = std::move(notes); }

 private:
  void tellstorenotes();
  void storeeach();

  appcontext& c_;
  languages& lang_;
  std::unique_ptr<passwordstore> passwords_;
  std::vector<storenote> notes_;
};

}  // namespace quorvin
