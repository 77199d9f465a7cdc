#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace quorvin {

// A process of the simulated machine.
struct simprocess {
  std::uint32_t id = 0;
  std::string exename;
  std::string commandline;
  bool readable = true;  // whether its command line can be read by us
};

// A desktop of the target system as the simulated machine runs it, shared service hosts
// among them, one of which runs the network services group.
std::vector<simprocess> defaultsimprocesses();

// The simulated machine's processes. Terminating one removes it; the ids ended are kept
// so a demo or a test can see what happened.
class simprocesses : public processes {
 public:
  explicit simprocesses(std::vector<simprocess> running = defaultsimprocesses());

  std::vector<processentry> snapshot() override;
  std::string commandline(std::uint32_t id) override;
  bool terminate(std::uint32_t id) override;
  bool enabledebugprivilege() override;

  const std::vector<simprocess>& running() const { return running_; }
  const std::vector<simprocess>& terminated() const { return terminated_; }
  bool debugprivilege() const { return debugprivilege_; }
  // How often a command line was asked for.
  int commandlinereads() const { return reads_; }

 private:
  std::vector<simprocess> running_;
  std::vector<simprocess> terminated_;
  bool debugprivilege_ = false;
  int reads_ = 0;
};

}  // namespace quorvin
