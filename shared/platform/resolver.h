#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvin {

// Raised when the system's resolver refuses or cannot take a link's servers; the text
// says why in the system's words.
class resolvererror : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's per-link DNS servers, kept by its resolver service. Called on the
// interface thread.
class resolver {
 public:
  virtual ~resolver() = default;
  // Why no link's servers can be set now (the service does not run); empty when they can.
  virtual std::string unavailable() = 0;
  // Puts `servers` (dotted IPv4, in order) on the adapter named `link`, replacing what it
  // had. Throws resolvererror.
  virtual void setlinkdns(const std::string& link, const std::vector<std::string>& servers) = 0;
  // Drops what was put on `link`, so it uses what its network configuration gives (DHCP).
  // Throws resolvererror.
  virtual void revertlink(const std::string& link) = 0;
  // Makes `link` (a VPN's) the one every lookup goes to, with `servers`: a resolver that
  // routes lookups by link sends none elsewhere, names under other links' own search
  // domains apart. Throws resolvererror.
  virtual void takealllookups(const std::string& link, const std::vector<std::string>& servers) {
    setlinkdns(link, servers);
  }
};

}  // namespace quorvin
