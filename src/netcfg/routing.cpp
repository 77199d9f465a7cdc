#include "netcfg/routing.h"

#include <algorithm>
#include <unordered_map>

#include "platform/routetable.h"
#include "support/chinese.h"
#include "support/strings.h"

namespace quorvin {

namespace {

constexpr const char* hostmask = "255.255.255.255";
// The largest type and protocol a deletion hands over unchanged.
constexpr std::uint32_t deletabletype = 4;
constexpr std::uint32_t deletableproto = 18;

routewrite tally(const std::vector<int>& results) {
  return {results.size(), static_cast<std::size_t>(std::count_if(results.begin(), results.end(),
                                                                 [](int r) { return r != 0; }))};
}

}  // namespace

std::optional<std::uint32_t> routeaddress(std::string_view text) {
  return ipv4value(stripspaces(text));
}

routeset::routeset(appcontext& c) : c_(c), routerlist_(routersize) {}

void routeset::clear() {
  std::fill(routerlist_.begin(), routerlist_.end(), Tmyrouter{});
}

std::optional<std::string> routeset::localgateway() const {
  if (!c_.machine.routes) return std::nullopt;
  const auto table = c_.machine.routes->forwardtable();
  if (!table || table->empty()) return std::nullopt;
  return ipv4text(table->front().dwForwardNextHop);
}

void routeset::loadroutes(const std::string& name) {
  if (name.empty()) return;
  clear();
  if (c_.s.langmode == 2 && name == "global") return;
  const auto gateway = localgateway();
  if (!gateway || !c_.s.routelist) return;
  const auto* section = c_.s.routelist->find(name);
  if (!section) return;
  const std::size_t count = std::min(section->entries.size(), routersize);
  for (std::size_t n = 0; n < count; ++n) {
    slotarray<10> slots;
    strings(section->entries[n].value).split10(slots, "|");
    // A piece that is missing or not an address leaves the slot absent.
    if (!routeaddress(slots[0]) || !routeaddress(slots[1])) continue;
    routerlist_[n] = {slots[0], slots[1], *gateway};
  }
}

void routeset::setglobalroute() {
  clear();
  const auto gateway = localgateway();
  if (!gateway) return;
  const std::string& directip = c_.s.directip;
  if (routeaddress(directip)) routerlist_[0] = {directip, hostmask, *gateway};
}

void routeset::routetypeChange() {
  if (c_.v.selected(routetypebox) != 0) {
    loadroutes(c_.v.text(routetypebox));
  } else {
    setglobalroute();
  }
}

void routeset::addroutes() {
  routetable* table = c_.machine.routes.get();
  if (!table) return;
  const auto rows = table->forwardtable();
  if (!rows || rows->empty()) return;
  const ipforwardrow model = rows->front();
  const Tmyrouter& anchor = routerlist_[0];
  if (!anchor.present()) return;

  // The gateway's interface, from the first ARP row that holds it.
  std::uint32_t index = nointerface;
  const auto gateway = routeaddress(anchor.gateway);
  if (const auto arp = table->arpcache(); arp && gateway) {
    const auto found = std::find_if(arp->begin(), arp->end(),
                                    [&](const ipnetrow& n) { return n.dwAddr == *gateway; });
    if (found != arp->end()) index = found->dwIndex;
  }

  std::vector<ipforwardrow> add;
  for (const auto& e : routerlist_) {
    if (!e.present()) continue;
    const auto dest = routeaddress(e.destionation);
    const auto mask = routeaddress(e.mask);
    const auto via = routeaddress(e.gateway);
    if (!dest || !mask || !via) continue;  // never hand the table a malformed address
    ipforwardrow r = model;
    r.dwForwardDest = *dest;
    r.dwForwardMask = *mask;
    r.dwForwardNextHop = *via;
    r.dwForwardIfIndex = index;
    add.push_back(r);
  }
  lastadd_ = tally(table->createroutes(add));
}

void routeset::delroutes() {
  routetable* table = c_.machine.routes.get();
  if (!table) return;
  const auto rows = table->forwardtable();
  if (!rows) return;
  // How many present entries name each destination: a row goes once per entry.
  std::unordered_map<std::uint32_t, int> listed;
  for (const auto& e : routerlist_) {
    if (!e.present()) continue;
    if (const auto dest = routeaddress(e.destionation)) ++listed[*dest];
  }
  std::vector<ipforwardrow> remove;
  for (const auto& row : *rows) {
    const auto found = listed.find(row.dwForwardDest);
    if (found == listed.end()) continue;
    ipforwardrow r = row;
    if (r.dwForwardType > deletabletype) r.dwForwardType = 0;
    if (r.dwForwardProto > deletableproto) r.dwForwardProto = 0;
    remove.insert(remove.end(), static_cast<std::size_t>(found->second), r);
  }
  lastdelete_ = tally(table->deleteroutes(remove));
}

}  // namespace quorvin
