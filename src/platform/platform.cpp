#include "platform/platform.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/linux/helperdialup.h"
#include "platform/linux/helperpinger.h"
#include "platform/linux/helperresolver.h"
#include "platform/linux/helperroutetable.h"
#include "platform/linux/linuxadapters.h"
#include "platform/linux/linuxbrowserdata.h"
#include "platform/linux/linuxpinger.h"
#include "platform/linux/linuxprocesses.h"
#include "platform/linux/linuxresolver.h"
#include "platform/linux/linuxroutetable.h"
#include "platform/linux/linuxservices.h"
#include "platform/linux/portalhotkeys.h"
#include "platform/linux/splitroutetable.h"
#include "platform/linux/x11hotkeys.h"
#include "platform/sim/simadapters.h"
#include "platform/sim/simbrowserdata.h"
#include "platform/sim/simdialup.h"
#include "platform/sim/simhotkeys.h"
#include "platform/sim/simnetwork.h"
#include "platform/sim/simpinger.h"
#include "platform/sim/simprocesses.h"
#include "platform/sim/simresolver.h"
#include "platform/sim/simroutetable.h"
#include "platform/sim/simservices.h"

namespace quorvin {

namespace {

bool sessionhas(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// Under Wayland a key grab on the X server would see XWayland's windows only, so the
// desktop's portal is asked instead.
std::unique_ptr<globalhotkeys> makehotkeys(eventloop& loop) {
  if (sessionhas("WAYLAND_DISPLAY")) return std::make_unique<portalhotkeys>(loop);
  if (sessionhas("DISPLAY")) return std::make_unique<x11hotkeys>(loop);
  return nullptr;
}

}  // namespace

std::unique_ptr<platformset> makeplatform(const std::string& name, const std::string& seedpath,
                                          eventloop& loop, const std::string& helpersocket) {
  auto p = std::make_unique<platformset>();
  p->name = name;
  if (name == "sim") {
    const simnetwork net = loadsimnetwork(seedpath);
    p->echo = std::make_unique<simpinger>(net, loop);
    auto dial = std::make_unique<simdialup>(loop, net, loadsimdialusers(seedpath));
    p->routes = std::make_unique<simroutetable>(net.adapters);
    p->nics = std::make_unique<simadapters>(net.adapters, dial.get());
    p->dial = std::move(dial);
    p->dns = std::make_unique<simresolver>();
    p->procs = std::make_unique<simprocesses>();
    p->services = std::make_unique<simservices>();
    p->keys = std::make_unique<simhotkeys>(loop);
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
    // Anyone may read the tables; root alone may change them, so a user's writes go
    // through the helper.
    if (::geteuid() == 0) {
      p->routes = std::make_unique<linuxroutetable>();
    } else {
      p->routes = std::make_unique<splitroutetable>(std::make_unique<linuxroutetable>(),
                                                    std::make_unique<helperroutetable>(helper));
    }
    p->dial = std::make_unique<helperdialup>(helper);
    p->procs = std::make_unique<linuxprocesses>();
    p->services = std::make_unique<linuxservices>();
    p->nics = std::make_unique<linuxadapters>();
    p->dns = std::make_unique<helperresolver>(std::make_unique<linuxresolver>(), helper);
    p->keys = makehotkeys(loop);
    p->browsers = std::make_unique<linuxbrowserdata>();
    return p;
  }
  throw platformerror("no backends for platform \"" + name + "\"");
}

}  // namespace quorvin
