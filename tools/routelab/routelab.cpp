/*
 * Builds a throwaway network namespace for route tests and wires up a veth pair inside it. The
 * wiring is an address, up links, a permanent neighbour entry for the gateway and a default route
 * through it. Every ip command goes through runlabcommand with a fail that throws routelaberror,
 * so the first failing step aborts the constructor. The namespace sits in the heap-held state.
 * Since s is already built when those steps run, a throw still destroys it. enter and inside both
 * work from the namespace's fd.
 */
#include "routelab/routelab.h"

#include <net/if.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "delaylab/commands.h"

namespace quorvin {

namespace {

constexpr const char* nameprefix = "quorvinroutes-";

void fail(const std::string& why) {
  throw routelaberror(why);
}

void run(const std::vector<std::string>& argv) {
  runlabcommand(argv, fail);
}

}  // namespace

struct routelab::state {
  std::optional<labnamespace> ns;
  int index = 0;
};

std::string routelab::unavailable() {
  // The checks run in order and the first missing need is the one reported. An empty string means
  // the lab can be built.
  if (::geteuid() != 0) return "the route lab needs root for network namespaces";
  if (findprogram("ip").empty()) return "the route lab needs the ip program (iproute2)";
  const unsigned long long needed = (1ull << 12) | (1ull << 21);  // NET_ADMIN, SYS_ADMIN
  if (!haslabcapabilities(needed)) return "the route lab needs CAP_NET_ADMIN and CAP_SYS_ADMIN";
  return {};
}

routelab::routelab() : s(std::make_unique<state>()) {
  if (const std::string why = unavailable(); !why.empty()) throw routelaberror(why);
  s->ns.emplace(nameprefix, "routelab", fail);
  const std::string& n = s->ns->name();
  run({"ip", "-n", n, "link", "add", device, "type", "veth", "peer", "name", peer});
  run({"ip", "-n", n, "link", "set", "lo", "up"});
  run({"ip", "-n", n, "link", "set", device, "up"});
  run({"ip", "-n", n, "link", "set", peer, "up"});
  run({"ip", "-n", n, "addr", "add", std::string(address) + "/24", "dev", device});
  // A permanent entry fixes the gateway's MAC, so no neighbour resolution is needed for it.
  run({"ip", "-n", n, "neigh", "replace", gateway, "lladdr", gatewaymac, "dev", device, "nud",
       "permanent"});
  run({"ip", "-n", n, "route", "add", "default", "via", gateway, "dev", device});
  // The index is looked up inside the lab because the device exists only there. if_nametoindex
  // gives 0 for an unknown name, which is why 0 is taken as failure.
  s->index = inside([] { return static_cast<int>(::if_nametoindex(device)); });
  if (s->index == 0) throw routelaberror("the lab's device has no index");
}

routelab::~routelab() = default;

const std::string& routelab::name() const {
  return s->ns->name();
}

int routelab::deviceindex() const {
  return s->index;
}

routelab::scope routelab::enter() const {
  return scope(s->ns->fd(), fail);
}

void routelab::runinside(const std::function<void()>& work) const {
  runinnetns(s->ns->fd(), fail, work);
}

}  // namespace quorvin
