#pragma once

#include <sys/types.h>

#include <chrono>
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

// Waits up to `grace` for each of `processes` to end (an unreaped one has ended), then
// kills those still running.
void endown(const std::vector<ownprocess>& processes, std::chrono::milliseconds grace);

// The process that asked for a dial, watched through a pidfd so that its end is seen
// whatever ends it, kill -9 included; its pid cannot change hands while the pidfd lives.
class clientwatch {
 public:
  // `pid` 0, or a process that cannot be watched: never seen to end.
  explicit clientwatch(pid_t pid);
  ~clientwatch();
  clientwatch(const clientwatch&) = delete;
  clientwatch& operator=(const clientwatch&) = delete;
  bool ended() const;

 private:
  int fd_ = -1;
};

}  // namespace quorvin
