#pragma once

#include <string>
#include <vector>

#include "platform/dialup.h"
#include "platform/services.h"

namespace quorvin {

// Whether this machine can dial L2TP/IPsec, and what stands in the way when not.
struct l2tpreadiness {
  bool ready = false;
  std::vector<l2tpproblem> problems;
};

// Checks that xl2tpd and strongSwan's starter and charon are installed under `root`
// ("/" on the real machine) and starts their services through `services`. Starts
// nothing whose programs are missing, and signals no process.
l2tpreadiness checkl2tp(const std::string& root, servicecontrol& services);

// Service control through systemd: a service is a unit file under `root`, started by
// `systemctl start`. Handles index what was opened.
class systemdservices : public servicecontrol {
 public:
  explicit systemdservices(std::string root = "/") : root_(std::move(root)) {}
  servicehandle openmanager(const std::string& machine, const std::string& database,
                            std::uint32_t access) override;
  servicehandle openservice(servicehandle manager, const std::string& name,
                            std::uint32_t access) override;
  bool startservice(servicehandle service) override;
  void closehandle(servicehandle) override {}

 private:
  std::string root_;
  std::vector<std::string> opened_;
};

}  // namespace quorvin
