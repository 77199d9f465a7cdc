#pragma once

#include <functional>
#include <memory>

#include "session/context.h"

namespace quorvin {

// The login attempt of the login window, the version gate with its update prompt, and
// the update reminder balloons on the main window's `vercheck` timer.
class loginexchange {
 public:
  // The version whose announcement opens the gate, compared as exact text.
  static constexpr const char* gateversion = "12.6";

  // `storechoices` keeps the login window's choices once a login is accepted.
  loginexchange(appcontext& c, std::function<void()> storechoices);
  ~loginexchange();

  // One attempt: the button, or Enter in the window.
  void login();
  void vercheckTimer();

  // Shows the update prompt `TForm6` modally; set by its owner. Without it the prompt
  // is answered "later".
  void setupdateprompt(std::function<void()> show) { updateprompt_ = std::move(show); }

  looptimer& vercheck() { return *vercheck_; }

 private:
  void failed(textpair message, bool tostatus);
  void accept(const std::string& answer, const std::string& user, const std::string& password);
  void loadroutelist();

  appcontext& c_;
  std::function<void()> storechoices_;
  std::unique_ptr<looptimer> vercheck_;
  std::function<void()> updateprompt_;
};

}  // namespace quorvin
