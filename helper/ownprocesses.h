#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvin {

// A process the helper started or that descends from one, known by its pid together with
// its start time, so that a pid the kernel has given to another process since is never
// taken for it.
struct ownprocess {
  pid_t pid = -1;
  std::uint64_t start = 0;
  bool operator==(const ownprocess&) const = default;
};

// Field 22 of /proc/PID/stat: when the process started, in clock ticks since boot.
std::optional<std::uint64_t> processstart(pid_t pid);
// `root` and every process that descends from it now, each with its start time; empty
// when `root` is gone.
std::vector<ownprocess> processtree(pid_t root);
// Whether `p` is still the process recorded.
bool stillthere(const ownprocess& p);
// Sends `signal` to `p` when it is still the process recorded, through a pidfd taken
// before the check so that the pid cannot change hands in between. Whether it was sent.
bool signalown(const ownprocess& p, int signal);

}  // namespace quorvin
