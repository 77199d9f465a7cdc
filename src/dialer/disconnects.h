#pragma once

#include "session/context.h"

namespace quorvin {

class dialer;

// Ending connections: the user's disconnect, the silent one of the line changes, and
// the watcher that notices a lost link and redials when the settings ask for it.
class disconnects {
 public:
  // Redials started in one run of the program after which the watcher stops.
  static constexpr int redialimit = 200;

  disconnects(appcontext& c, dialer& d);

  void btn_disconnClick();
  // As the full disconnect, but the routes go first and the line-change timer runs on.
  void btn_disconn2Click();
  void autodialstatusTimer();

 private:
  void idle();
  void removeroutes();
  void disconnectedtexts();
  void teardown();

  appcontext& c_;
  dialer& d_;
};

}  // namespace quorvin
