/*
 * Reads the simulated network from the seed text. [adapter ID] sections become adapters, [host
 * ADDRESS] sections become per-address behaviour, and other sections are left to other readers.
 * Every bad value throws configerror with the file and the entry's line. Lookups by address fall
 * back to a default host, and a seed without adapters gets the default adapter.
 */
#include "backends/sim/simnetwork.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/routetable.h"
#include "support/ini.h"

namespace quorvin {

namespace {

int number(const inidocument::entry& e, const std::string& path, int low, int high) {
  int v = 0;
  const char* b = e.value.data();
  const char* end = b + e.value.size();
  // from_chars accepts no sign or blanks, and p must reach the end. So "12ms" or " 12" throws, as
  // does a value outside low to high.
  auto [p, ec] = std::from_chars(b, end, v);
  if (ec != std::errc() || p != end || v < low || v > high) {
    throw configerror(path, e.line,
                      e.name + " must be a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high));
  }
  return v;
}

void dialrule(simhost& h, const inidocument::entry& e, const std::string& path) {
  const std::string& v = e.value;
  // The first word picks the rule, and the trimmed rest is its argument, checked under the
  // original key name and line. "fail 691" sets failcode 691, while "fail" alone throws because an
  // empty number fails to parse.
  auto word = v.substr(0, v.find(' '));
  std::string rest(trimblanks(v.size() > word.size() ? std::string_view(v).substr(word.size())
                                                     : std::string_view()));
  inidocument::entry arg{e.name, rest, e.line};
  if (word == "up" && rest.empty()) {
    h.dial = simhost::dialoutcome::up;
  } else if (word == "hang" && rest.empty()) {
    h.dial = simhost::dialoutcome::hang;
  } else if (word == "fail") {
    h.dial = simhost::dialoutcome::fail;
    h.failcode = number(arg, path, 602, 1000);
  } else if (word == "drop") {
    h.dial = simhost::dialoutcome::drop;
    h.dropafters = number(arg, path, 1, 86400);
  } else {
    throw configerror(path, e.line, "dial must be up, fail CODE, hang or drop SECONDS");
  }
}

// "A.B.C.D/PREFIX" or "A.B.C.D/M.M.M.M" into the address and its mask.
void adapteraddress(simadapter& a, const inidocument::entry& e, const std::string& path) {
  const auto slash = e.value.find('/');
  const std::string_view value = e.value;
  if (slash != std::string::npos && ipv4value(trimblanks(value.substr(0, slash)))) {
    const std::string_view m = trimblanks(value.substr(slash + 1));
    // A prefix is tried first: 24 gives ~0u << 8, which is 255.255.255.0. Prefix 0 is handled
    // apart because shifting by 32 is undefined.
    int prefix = -1;
    auto [p, ec] = std::from_chars(m.data(), m.data() + m.size(), prefix);
    if (ec == std::errc() && p == m.data() + m.size() && prefix >= 0 && prefix <= 32) {
      a.address = trimblanks(value.substr(0, slash));
      a.mask = ipv4text(ipv4fromhost(prefix == 0 ? 0u : ~0u << (32 - prefix)));
      return;
    }
    // Otherwise a dotted mask is kept as written, when ipv4value parses it and maskprefix accepts
    // it.
    if (const auto mask = ipv4value(m); mask && maskprefix(*mask)) {
      a.address = trimblanks(value.substr(0, slash));
      a.mask = m;
      return;
    }
  }
  throw configerror(path, e.line,
                    "address must be ADDRESS/PREFIX or ADDRESS/MASK, as 192.168.1.20/24");
}

simadapter adaptersection(const inidocument::section& s, const std::string& id,
                          const std::string& path) {
  if (id.empty() || id.find('\\') != std::string::npos) {
    throw configerror(path, s.line, "an adapter section needs an identifier without \"\\\"");
  }
  simadapter a;
  a.id = id;
  for (const auto& e : s.entries) {
    if (sametext_nocase(e.name, "address")) {
      adapteraddress(a, e, path);
    } else if (sametext_nocase(e.name, "gateway")) {
      // An empty gateway is allowed and stored as empty.
      if (!e.value.empty() && !ipv4value(e.value)) {
        throw configerror(path, e.line, "gateway must be an IPv4 address");
      }
      a.gateway = e.value;
    } else if (sametext_nocase(e.name, "dhcpdns")) {
      a.dhcpdns = e.value;
    } else {
      throw configerror(path, e.line, "unknown key " + e.name + " in [" + s.name + "]");
    }
  }
  // The address is checked after all entries, so the order of keys within the section does not
  // matter.
  if (a.address.empty()) throw configerror(path, s.line, "an adapter needs an address");
  return a;
}

}  // namespace

simadapter defaultsimadapter() {
  return {"{4F1D2A6C-8B3E-4C57-9E21-6A0D3B7C5E18}", "192.168.31.100", "255.255.255.0",
          "192.168.31.1", "192.168.31.1"};
}

const simhost& simnetwork::host(const std::string& address) const {
  // Addresses without a section share one default-constructed host.
  static const simhost plain;
  auto it = hosts.find(address);
  return it == hosts.end() ? plain : it->second;
}

simnetwork parsesimnetwork(std::string_view seedtext, const std::string& path) {
  simnetwork net;
  const inidocument doc = inidocument::parse(seedtext);
  for (const auto& s : doc.sections()) {
    // "[host]" alone is a host section too, one without its address.
    const auto blank = std::min(s.name.find(' '), s.name.size());
    if (sametext_nocase(s.name.substr(0, blank), "adapter")) {
      const std::string id(trimblanks(std::string_view(s.name).substr(blank)));
      for (const auto& a : net.adapters) {
        // Adapter identifiers clash without regard to case, while host addresses must match
        // exactly to clash.
        if (sametext_nocase(a.id, id)) {
          throw configerror(path, s.line, "a second section for adapter " + id);
        }
      }
      net.adapters.push_back(adaptersection(s, id, path));
      continue;
    }
    // Sections of other kinds belong to other readers of the seed and are skipped.
    if (!sametext_nocase(s.name.substr(0, blank), "host")) continue;
    const std::string address(trimblanks(std::string_view(s.name).substr(blank)));
    if (address.empty()) throw configerror(path, s.line, "a host section needs an address");
    if (net.hosts.count(address) != 0) {
      throw configerror(path, s.line, "a second section for host " + address);
    }
    simhost h;
    for (const auto& e : s.entries) {
      if (sametext_nocase(e.name, "delay")) {
        h.delayms = number(e, path, 0, 60000);
      } else if (sametext_nocase(e.name, "jitter")) {
        h.jitterms = number(e, path, 0, 60000);
      } else if (sametext_nocase(e.name, "loss")) {
        h.losspercent = number(e, path, 0, 100);
      } else if (sametext_nocase(e.name, "silent")) {
        if (e.value != "yes" && e.value != "no") {
          throw configerror(path, e.line, "silent must be yes or no");
        }
        h.silent = e.value == "yes";
      } else if (sametext_nocase(e.name, "dialtime")) {
        h.dialms = number(e, path, 0, 600000);
      } else if (sametext_nocase(e.name, "dial")) {
        dialrule(h, e, path);
      } else {
        throw configerror(path, e.line, "unknown key " + e.name + " in [" + s.name + "]");
      }
    }
    // Keys missing from the section keep simhost's defaults, and a repeated key overrides the
    // earlier one.
    net.hosts.emplace(address, h);
  }
  if (net.adapters.empty()) net.adapters.push_back(defaultsimadapter());
  return net;
}

simnetwork loadsimnetwork(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw configerror(path, 0, "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return parsesimnetwork(text.str(), path);
}

}  // namespace quorvin
