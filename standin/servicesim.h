#pragma once

#include <functional>
#include <memory>
#include <string>

#include "standin/requestfront.h"
#include "standin/seed.h"
#include "standin/servicestate.h"
#include "support/config.h"

namespace quorvin {

struct servicesimoptions {
  std::string listen = "127.0.0.1";
  int primaryport = 0;  // 0 takes a free port
  int fallbackport = 0;
  // One line per request: port role, peer, method, path and user name, or for a request
  // refused unread the status and why; never a password, a key or any other form value.
  // Control characters come escaped ("\n", "\x1b"). Called from the serving threads, one
  // at a time.
  std::function<void(const std::string&)> log;
  // The service's clock: today's date and the age of online sessions.
  servicestate::clock now = std::chrono::system_clock::now;
  // Bounds on each request's time and size; requests beyond them are answered 408, 413
  // or 431 (and logged) without reaching the service.
  requestlimits limits;
};

// The stand-in back end: a real HTTP server on two ports sharing one state. The primary
// port answers discovery and is the service node, the account host, the banner host and
// the web-site host; the fallback port answers the fallback discovery and is a complete
// node as well.
class servicesim {
 public:
  servicesim(buildconfig cfg, serviceseed seed, servicesimoptions options = {});
  ~servicesim();
  servicesim(const servicesim&) = delete;
  servicesim& operator=(const servicesim&) = delete;

  // Binds both ports and serves in the background. Throws std::runtime_error naming the
  // address that cannot be taken.
  void start();
  // Stops serving and waits for the serving threads; also done by the destructor.
  void stop();

  // The ports really listened on, valid after start().
  int primaryport() const;
  int fallbackport() const;

  servicestate& state();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace quorvin
