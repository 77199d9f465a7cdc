#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvin {

// One running process as a snapshot lists it.
struct processentry {
  std::uint32_t id = 0;
  std::string exename;  // the executable's file name without folders, as the system spells it
  bool operator==(const processentry&) const = default;
};

// The machine's processes: a snapshot, a process's command line and its termination.
class processes {
 public:
  virtual ~processes() = default;

  // The processes running now, in the system's order.
  virtual std::vector<processentry> snapshot() = 0;
  // The command line of process `id` as one text; empty when it cannot be read (gone,
  // not allowed, or none).
  virtual std::string commandline(std::uint32_t id) = 0;
  // Asks process `id` to end; false when that was refused or it does not exist.
  virtual bool terminate(std::uint32_t id) = 0;
  // Asks for the right to read and end other accounts' processes; false when not given.
  virtual bool enabledebugprivilege() = 0;
};

}  // namespace quorvin
