#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/passwordstore.h"
#include "backends/platform.h"
#include "session/sessionstate.h"
#include "support/config.h"
#include "support/eventloop.h"
#include "support/http.h"
#include "support/registry.h"
#include "support/view.h"

namespace quorvin {

class mainwindow;
class netconfig;

// The process: owns the session state and the main window's logic for the whole run,
// and drives the windows through the view. The windows themselves (Qt, or the recording
// view in tests) exist before `start` and carry the names the logic uses.
class application {
 public:
  // `keyfile` holds the key that protects the remembered password where no keyring
  // answers; `keyring`, when given, is the desktop's keyring, tried first.
  application(buildconfig cfg, registry& reg, view& v, eventloop& loop, platformset& machine,
              std::string appdir, std::string keyfile = defaultkeyfile(),
              std::unique_ptr<passwordstore> keyring = nullptr);
  ~application();

  // The process entry up to the message loop: the main window's creation with the modal
  // login, then the remaining windows and the first show. Returns false when the process
  // has ended (no accepted login); the caller then returns the view's exit code.
  bool start();

  static std::string defaultkeyfile();

  // Stores opened other than as they were (see openstore); the login window tells the
  // user of each when it is created.
  void notestores(std::vector<storenote> notes);

  TSessionState& session();
  mainwindow& main();
  struct appcontext& context();
  // Routes and DNS; the settings window applies its DNS choice here.
  netconfig& network();

 private:
  struct parts;
  std::unique_ptr<parts> parts_;
  std::unique_ptr<mainwindow> main_;
};

}  // namespace quorvin
