#pragma once

#include <string>

#include "platform/resolver.h"

namespace quorvin {

// systemd-resolved's per-link servers over D-Bus (org.freedesktop.resolve1.Manager:
// SetLinkDNS, SetLinkDomains, SetLinkDefaultRoute and RevertLink), on the system bus or on the bus at `busaddress`. Links are
// found by interface name. An unprivileged caller is asked for by polkit, interactively
// where the desktop offers it. Each call opens its own connection: DNS changes are rare.
class linuxresolver : public resolver {
 public:
  explicit linuxresolver(std::string busaddress = {});

  std::string unavailable() override;
  void setlinkdns(const std::string& link, const std::vector<std::string>& servers) override;
  void revertlink(const std::string& link) override;
  // The routing domain "~." (SetLinkDomains) and SetLinkDefaultRoute, then SetLinkDNS.
  void takealllookups(const std::string& link, const std::vector<std::string>& servers) override;

 private:
  std::string busaddress_;
};

}  // namespace quorvin
