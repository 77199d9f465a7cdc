#pragma once

#include <string>
#include <vector>

namespace quorvin {

class registrystore;

// One network adapter as the adapter enumeration gives it.
struct adapterinfo {
  std::string AdapterName;  // the system's identifier of the adapter
  std::string IpAddress;    // its first IPv4 address, dotted; empty when it has none
  std::string IpMask;       // the mask of that address
  std::string Gateway;      // its first gateway, dotted; empty when it has none
  bool dialup = false;      // a dial-up (PPP) link
  bool operator==(const adapterinfo&) const = default;
};

// The machine's network adapters. Called on the interface thread.
class adapters {
 public:
  virtual ~adapters() = default;
  // Every adapter in the system's order.
  virtual std::vector<adapterinfo> GetAdaptersInfo() = 0;
  // Keys the adapters keep in the machine's local-machine store; called once at start.
  virtual void preparestore(registrystore& localmachine) = 0;
};

// The local-machine key that holds an adapter's TCP/IP settings.
inline constexpr const char* tcpipinterfaces =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";

}  // namespace quorvin
