#pragma once

#include <memory>
#include <string>

#include "support/config.h"

namespace quorvin {

class servicesim;

// The demo: the stand-in service running in this process on free loopback ports, the
// configuration pointed at it, and a profile of its own so the user's stores stay
// untouched.
struct demo {
  demo();
  ~demo();
  demo(demo&&) noexcept;

  std::unique_ptr<servicesim> service;
  buildconfig cfg;           // the given configuration with its hosts on the service
  std::string profile;       // folder of the demo's stores
  std::string currentuser;   // current-user store
  std::string localmachine;  // local-machine store of the simulated machine
};

// Starts the stand-in with the demo seed. A new profile (or any profile when `fresh`)
// starts with the demo account remembered at the login window. Throws
// std::runtime_error (or configerror for a bad seed) when the demo cannot start.
demo startdemo(const buildconfig& cfg, bool fresh);

// The folder of the demo profile: $XDG_RUNTIME_DIR/quorvin-demo, else
// /tmp/quorvin-demo-<uid>.
std::string demoprofilefolder();

}  // namespace quorvin
