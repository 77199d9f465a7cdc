// The route list: the route set is filled from the named section, an entry present
// exactly when both of its address pieces are strict dotted addresses, through the
// machine's gateway; only present entries reach the forward table.
#include <cstring>

#include "backends/sim/simnetwork.h"
#include "backends/sim/simroutetable.h"
#include "fuzzcheck.h"
#include "fuzzworld.h"
#include "netcfg/routing.h"
#include "platform/routetable.h"
#include "support/chinese.h"
#include "support/ini.h"
#include "support/strings.h"

using namespace quorvin;

namespace {
constexpr const char* machine = R"(
[adapter {4F1D2A6C-8B3E-4C57-9E21-6A0D3B7C5E18}]
address = 192.168.31.100/24
gateway = 192.168.31.1
dhcpdns = 192.168.31.1
)";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto parts = fuzz::cut(fuzz::asview(data + 1, size - 1), '\n', 2);
  const std::string& name = parts[0];
  const std::string& list = parts[1];

  // The address reader on its own: what it takes is the dotted text of its value.
  if (const auto v = routeaddress(name)) FUZZ_CHECK(ipv4text(*v) == stripspaces(name));
  if (size >= 5) {
    std::uint32_t x = 0;
    std::memcpy(&x, data + 1, 4);
    FUZZ_CHECK(ipv4value(ipv4text(x)) == x);
  }

  fuzz::world w;
  w.s.langmode = 1 + data[0] % 3;
  const simnetwork net = parsesimnetwork(machine, "machine.ini");
  auto table = std::make_unique<simroutetable>(net.adapters);
  simroutetable* sim = table.get();
  w.machine.routes = std::move(table);
  w.s.routelist = std::make_unique<inidocument>(inidocument::parse(list));

  routeset routes(w.ctx);
  routes.loadroutes(name);
  const Tmyrouters& set = routes.routerlist();
  FUZZ_CHECK(set.size() == routersize);
  const auto* section = w.s.routelist->find(name);
  const bool skipped = name.empty() || (w.s.langmode == 2 && name == "global") || !section;
  std::size_t present = 0;
  for (std::size_t n = 0; n < set.size(); ++n) {
    const Tmyrouter& e = set[n];
    if (skipped || n >= section->entries.size()) {
      FUZZ_CHECK(!e.present());
      continue;
    }
    slotarray<10> slots;
    strings(section->entries[n].value).split10(slots, "|");
    const bool valid = routeaddress(slots[0]) && routeaddress(slots[1]);
    FUZZ_CHECK(e.present() == valid);
    if (!valid) continue;
    ++present;
    FUZZ_CHECK(e.destionation == slots[0] && e.mask == slots[1]);
    FUZZ_CHECK(e.gateway == "192.168.31.1");
  }

  sim->clearwrites();
  routes.addroutes();
  const std::size_t asked = set[0].present() ? present : 0;
  FUZZ_CHECK(routes.lastadd().asked == asked);
  FUZZ_CHECK(sim->writes().size() == asked);
  for (const auto& wr : sim->writes()) {
    FUZZ_CHECK(wr.what == simroutetable::write::kind::create);
    FUZZ_CHECK(ipv4text(wr.row.dwForwardNextHop) == "192.168.31.1");
  }
  routes.delroutes();
  return 0;
}
