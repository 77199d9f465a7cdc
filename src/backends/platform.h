#pragma once

#include <memory>
#include <string>

#include "platform/adapters.h"
#include "platform/browserdata.h"
#include "platform/dialup.h"
#include "platform/hotkey.h"
#include "platform/pinger.h"
#include "platform/platformerror.h"
#include "platform/processes.h"
#include "platform/resolver.h"
#include "platform/routetable.h"
#include "platform/services.h"
#include "support/eventloop.h"

namespace quorvin {

// The machine's facilities behind our own interfaces, chosen once at start: the
// simulated machine ("sim") or the real one ("linux").
struct platformset {
  std::string name;
  std::unique_ptr<pinger> echo;
  std::unique_ptr<dialup> dial;  // none where the machine has no dial-up layer yet
  std::unique_ptr<processes> procs;
  std::unique_ptr<servicecontrol> services;
  std::unique_ptr<routetable> routes;     // none: routing does nothing
  std::unique_ptr<adapters> nics;         // none: DNS does nothing
  std::unique_ptr<resolver> dns;          // none: DNS servers stay in the store only
  std::unique_ptr<globalhotkeys> keys;    // none: no hotkey can be held
  std::unique_ptr<browserdata> browsers;  // none: the cleaning clears nothing
};

// Whose keyboard the change-line hotkey hears: the chosen machine's own (the simulated
// machine's is pressed only by the tour and the tests), or the desktop's, whatever the
// machine, so a person trying the demo on the simulated machine can press it.
enum class hotkeysource { machine, desktop };

// The backends of `name`. The simulated machine reads its network from the [host ...]
// sections of the seed at `seedpath` and takes its clock from `loop`. The real machine
// reaches its privileged helper at `helpersocket` (empty: its usual place).
// The desktop's hotkey backend is made at the first grab (see firstusehotkeys).
std::unique_ptr<platformset> makeplatform(const std::string& name, const std::string& seedpath,
                                          eventloop& loop, const std::string& helpersocket = {},
                                          hotkeysource keys = hotkeysource::machine);

// The desktop's global hotkeys: the portal under Wayland, the X server under X11, none
// (null) where the session has neither.
std::unique_ptr<globalhotkeys> makedesktophotkeys(eventloop& loop);

}  // namespace quorvin
