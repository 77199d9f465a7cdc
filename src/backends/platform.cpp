#include "backends/platform.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "backends/firstusehotkeys.h"
#include "backends/helperproxies/helperdialup.h"
#include "backends/helperproxies/helperpinger.h"
#include "backends/helperproxies/helperresolver.h"
#include "backends/helperproxies/helperroutetable.h"
#include "backends/linux/linuxadapters.h"
#include "backends/linux/linuxbrowserdata.h"
#include "backends/linux/linuxprocesses.h"
#include "backends/linux/linuxservices.h"
#include "backends/linux/portalhotkeys.h"
#include "backends/linux/splitroutetable.h"
#include "backends/linux/x11hotkeys.h"
#include "backends/sim/simadapters.h"
#include "backends/sim/simbrowserdata.h"
#include "backends/sim/simdialup.h"
#include "backends/sim/simhotkeys.h"
#include "backends/sim/simnetwork.h"
#include "backends/sim/simpinger.h"
#include "backends/sim/simprocesses.h"
#include "backends/sim/simresolver.h"
#include "backends/sim/simroutetable.h"
#include "backends/sim/simservices.h"
#include "kernel/linuxpinger.h"
#include "kernel/linuxresolver.h"
#include "kernel/linuxroutetable.h"
#include "support/config.h"

namespace quorvin {

namespace {

// The seed's text, read once for the network and the dial-up accounts alike.
std::string readseed(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw configerror(path, 0, "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool sessionhas(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// The desktop's hotkeys, chosen now and made at the first grab; none where the session
// has neither a Wayland nor an X display.
std::unique_ptr<globalhotkeys> desktophotkeysatfirstgrab(eventloop& loop) {
  if (!sessionhas("WAYLAND_DISPLAY") && !sessionhas("DISPLAY")) return nullptr;
  return std::make_unique<firstusehotkeys>([&loop] { return makedesktophotkeys(loop); });
}

}  // namespace

// Under Wayland a key grab on the X server would see XWayland's windows only, so the
// desktop's portal is asked instead.
std::unique_ptr<globalhotkeys> makedesktophotkeys(eventloop& loop) {
  if (sessionhas("WAYLAND_DISPLAY")) return std::make_unique<portalhotkeys>(loop);
  if (sessionhas("DISPLAY")) return std::make_unique<x11hotkeys>(loop);
  return nullptr;
}

std::unique_ptr<platformset> makeplatform(const std::string& name, const std::string& seedpath,
                                          eventloop& loop, const std::string& helpersocket,
                                          hotkeysource keys) {
  auto p = std::make_unique<platformset>();
  p->name = name;
  if (name == "sim") {
    const std::string seed = readseed(seedpath);
    const simnetwork net = parsesimnetwork(seed, seedpath);
    p->echo = std::make_unique<simpinger>(net, loop);
    auto dial = std::make_unique<simdialup>(loop, net, parsesimdialusers(seed, seedpath));
    p->routes = std::make_unique<simroutetable>(net.adapters);
    p->nics = std::make_unique<simadapters>(net.adapters, dial.get());
    p->dial = std::move(dial);
    p->dns = std::make_unique<simresolver>();
    p->procs = std::make_unique<simprocesses>();
    p->services = std::make_unique<simservices>();
    if (keys == hotkeysource::desktop) {
      p->keys = desktophotkeysatfirstgrab(loop);
    } else {
      p->keys = std::make_unique<simhotkeys>(loop);
    }
    p->browsers = std::make_unique<simbrowserdata>();
    return p;
  }
  if (name == "linux") {
    const std::string helper = helpersocket.empty() ? defaulthelpersocket : helpersocket;
    // Echo from this process where the system lets it open an ICMP socket.
    auto direct = std::make_unique<linuxpinger>();
    if (direct->unavailable().empty()) {
      p->echo = std::move(direct);
    } else {
      p->echo = std::make_unique<helperechofallback>(std::move(direct), helper);
    }
    // The tunnel's routes are the helper's, for root too: one way to write them.
    p->routes = std::make_unique<splitroutetable>(std::make_unique<linuxroutetable>(),
                                                  std::make_unique<helperroutetable>(helper));
    p->dial = std::make_unique<helperdialup>(helper);
    p->procs = std::make_unique<linuxprocesses>();
    p->services = std::make_unique<linuxservices>();
    p->nics = std::make_unique<linuxadapters>();
    p->dns = std::make_unique<helperresolver>(std::make_unique<linuxresolver>(), helper);
    p->keys = desktophotkeysatfirstgrab(loop);
    p->browsers = std::make_unique<linuxbrowserdata>();
    return p;
  }
  throw platformerror("no backends for platform \"" + name + "\"");
}

}  // namespace quorvin
