#include "netcfg/dns.h"

#include <algorithm>
#include <cctype>

#include "netcfg/routing.h"
#include "platform/resolver.h"
#include "platform/routetable.h"
#include "session/windows.h"
#include "support/chinese.h"
#include "support/strings.h"
#include "support/swallow.h"

namespace quorvin {

namespace {

constexpr ctl statusbar{mainform, "StatusBar1.0"};
constexpr textpair resolverabsent{
    "DNS servers for %1 were saved but not applied: systemd-resolved is not running.",
    "已保存%1的DNS服务器，但没有生效：systemd-resolved没有运行。"};
constexpr textpair resolverrefused{"DNS servers for %1 were not applied: %2",
                                   "%1的DNS服务器没有生效：%2"};

std::string filled(const std::string& text, const std::string& one, const std::string& two = {}) {
  strings t(text);
  t.replaceall("%1", one, true);
  return t.replaceall("%2", two, true);
}

std::string_view trimspacestabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return out;
}

const char* fixedlist(dnschoice choice) {
  switch (choice) {
    case dnschoice::google:
      return googledns;
    case dnschoice::opendns:
      return opendns;
    case dnschoice::security:
      return securitydns;
    default:
      return nullptr;
  }
}

}  // namespace

bool dnslistvalid(std::string_view text) {
  for (;;) {
    const auto comma = text.find(',');
    if (!ipv4value(trimspacestabs(text.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

dnsmanager::dnsmanager(appcontext& c, const routeset& routes) : c_(c), routes_(routes) {}

bool dnsmanager::anchored() const {
  return routes_.routerlist()[0].present();
}

std::optional<adapterinfo> dnsmanager::localadapter() const {
  if (!c_.machine.nics) return std::nullopt;
  const std::string gateway = stripspaces(routes_.routerlist()[0].gateway);
  if (gateway.empty()) return std::nullopt;
  for (auto& a : c_.machine.nics->GetAdaptersInfo()) {
    if (stripspaces(a.Gateway) == gateway) return a;
  }
  return std::nullopt;
}

std::optional<adapterinfo> dnsmanager::vpnadapter() const {
  if (!c_.machine.nics) return std::nullopt;
  std::string client;
  if (c_.machine.dial && c_.machine.dial->GetProtocolEx(c_.s.connhandle, client) != 0) {
    client.clear();
  }
  if (client.empty()) return std::nullopt;
  const std::string wanted = lower(client);
  for (auto& a : c_.machine.nics->GetAdaptersInfo()) {
    if (a.IpAddress.empty()) continue;
    // Matched by containment, so 10.0.0.1 is found in an earlier 10.0.0.15.
    if (lower(a.IpAddress + "/" + a.IpMask).find(wanted) != std::string::npos) return a;
  }
  return std::nullopt;
}

void dnsmanager::getlocaldns() {
  if (!anchored()) return;
  const auto adapter = localadapter();
  if (!adapter) return;
  strings4 key(c_.reg);
  key.setroot(regroot::localmachine);
  key.openkey(tcpipinterfaces + adapter->AdapterName, true);
  key.selectvalue("NameServer");
  c_.s.localdns = key.readtext(false);
  c_.s.localdnssource = switchon;
  if (c_.s.localdns.empty()) {
    key.selectvalue("DhcpNameServer");
    c_.s.localdns = key.readtext(false);
    c_.s.localdnssource = "3";
  }
}

void dnsmanager::writenameserver(const adapterinfo& adapter, const std::optional<std::string>& list,
                                 bool vpn) {
  strings4 key(c_.reg);
  key.setroot(regroot::localmachine);
  key.openkey(tcpipinterfaces + adapter.AdapterName, true);
  key.selectvalue("NameServer");
  key.writetext(list.value_or(std::string()));
  if (vpn) applytosystem(adapter, list);
}

// The store keeps the choice; the system's resolver, where one runs, makes it take
// effect on the VPN's link, which then takes every lookup. Either way the user sees
// whether it did. The clear request puts the peer's own servers back.
void dnsmanager::applytosystem(const adapterinfo& adapter, const std::optional<std::string>& list) {
  resolver* r = c_.machine.dns.get();
  if (!r) return;
  std::vector<std::string> servers;
  const std::string text = list.value_or(std::string());
  for (std::string_view rest = text;;) {
    const auto comma = rest.find(',');
    if (const auto one = trimspacestabs(rest.substr(0, comma)); !one.empty()) {
      servers.emplace_back(one);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (const std::string why = r->unavailable(); !why.empty()) {
    c_.v.settext(statusbar, filled(c_.text(resolverabsent), adapter.AdapterName));
    return;
  }
  try {
    if (servers.empty()) {
      r->revertlink(adapter.AdapterName);
    } else {
      r->setlinkdns(adapter.AdapterName, servers);
    }
  } catch (const resolvererror& e) {
    c_.v.settext(statusbar, filled(c_.text(resolverrefused), adapter.AdapterName, e.what()));
  }
}

void dnsmanager::setlocaldns(const std::optional<std::string>& dnsipgroup) {
  if (!anchored()) return;
  if (const auto adapter = localadapter()) writenameserver(*adapter, dnsipgroup, false);
  c_.s.dnschanged = switchon;
}

void dnsmanager::setvpndns(const std::optional<std::string>& dnsipgroup) {
  if (!anchored()) return;
  if (const auto adapter = vpnadapter()) writenameserver(*adapter, dnsipgroup, true);
  c_.s.dnschanged = switchon;
}

dnsapplied dnsmanager::applychoice(dnschoice choice, const std::string& customlist) {
  auto& s = c_.s;
  switch (choice) {
    case dnschoice::keep:
      return dnsapplied::done;
    case dnschoice::restore:
      if (s.dnschanged != switchon) return dnsapplied::done;
      if (s.localdnssource == switchon) {
        swallow([&] { setlocaldns(s.localdns); });
      } else if (s.localdnssource == "3") {
        swallow([&] { setlocaldns(std::nullopt); });
      }
      // Lookups go through the VPN's link: it goes back to the peer's own servers.
      swallow([&] {
        if (const auto adapter = vpnadapter(); adapter && anchored()) applytosystem(*adapter, {});
      });
      return dnsapplied::done;
    case dnschoice::custom:
      if (customlist.empty()) return dnsapplied::emptylist;
      if (!dnslistvalid(customlist)) return dnsapplied::malformedlist;
      swallow([&] { setlocaldns(customlist); });
      swallow([&] { setvpndns(customlist); });
      return dnsapplied::done;
    default: {
      const std::string list = fixedlist(choice);
      swallow([&] { setlocaldns(list); });
      swallow([&] { setvpndns(list); });
      return dnsapplied::done;
    }
  }
}

}  // namespace quorvin
