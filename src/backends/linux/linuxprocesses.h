#pragma once

#include <string>

#include "platform/processes.h"

namespace quorvin {

// Processes of this machine read from /proc (or another folder laid out as /proc).
// Names come from each process's comm, command lines from its cmdline with the
// separating NULs as spaces; termination sends SIGTERM.
class linuxprocesses : public processes {
 public:
  explicit linuxprocesses(std::string procroot = "/proc");

  // In ascending process id, as the kernel lists them.
  std::vector<processentry> snapshot() override;
  std::string commandline(std::uint32_t id) override;
  bool terminate(std::uint32_t id) override;
  // Reading and signalling other accounts' processes is a matter of the account the
  // program runs as; there is no privilege to switch on, so this does nothing.
  bool enabledebugprivilege() override { return false; }

 private:
  std::string procroot_;
};

}  // namespace quorvin
