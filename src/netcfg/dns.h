#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/adapters.h"
#include "session/context.h"
#include "session/dnschoice.h"

namespace quorvin {

class routeset;

// The fixed server lists, written as they are.
inline constexpr const char* googledns = "8.8.8.8,8.8.4.4";
inline constexpr const char* opendns = "208.67.222.222,208.67.220.220";
inline constexpr const char* securitydns = "114.114.114.119,114.114.115.119";

// A server list as the machine takes it: IPv4 addresses separated by commas, blanks
// (spaces and tabs) allowed around each one. Nothing else, the empty text included.
bool dnslistvalid(std::string_view text);

// The DNS servers of the local adapter (the one whose gateway is the route set's local
// gateway) and of the VPN adapter (the one whose address holds the link's client
// address), kept in the `NameServer` value of their TCP/IP interface keys in the
// local-machine store, and put on the adapter's link by the system's resolver where one
// runs (the status bar says when none does or it refuses). Every operation needs entry 0
// of the route set; registry errors go to the caller.
class dnsmanager {
 public:
  dnsmanager(appcontext& c, const routeset& routes);

  // Reads the local adapter's servers into `localdns` and `localdnssource`.
  void getlocaldns();
  // Writes the adapter's `NameServer`: the list, or the empty text for the clear request
  // (nothing), which leaves the choice to DHCP.
  void setlocaldns(const std::optional<std::string>& dnsipgroup);
  void setvpndns(const std::optional<std::string>& dnsipgroup);

  // Applies a choice of the settings window. A custom list is checked first; a refused
  // one writes nothing. Failures of the writes are swallowed, each at its write.
  dnsapplied applychoice(dnschoice choice, const std::string& customlist);

  std::optional<adapterinfo> localadapter() const;
  std::optional<adapterinfo> vpnadapter() const;

 private:
  bool anchored() const;
  // Keeps the adapter's `NameServer` in the store; the system's resolver is told only for
  // the VPN's adapter (`vpn`): the physical link's DNS is the network manager's.
  void writenameserver(const adapterinfo& adapter, const std::optional<std::string>& list,
                       bool vpn);
  void applytosystem(const adapterinfo& adapter, const std::optional<std::string>& list);

  appcontext& c_;
  const routeset& routes_;
};

}  // namespace quorvin
