/*
 * Holds the simulated process list in memory. snapshot reports ids and names, commandline looks a
 * process up by id and counts each lookup, and terminate moves a process from the running list to
 * the terminated one. enabledebugprivilege only records that it was asked.
 */
#include "backends/sim/simprocesses.h"

#include <algorithm>

namespace quorvin {

std::vector<simprocess> defaultsimprocesses() {
  return {
      {0, "[System Process]", "", false},
      {4, "System", "", false},
      {388, "smss.exe", "\\SystemRoot\\System32\\smss.exe", true},
      {604, "csrss.exe", "%SystemRoot%\\system32\\csrss.exe ObjectDirectory=\\Windows", true},
      {680, "wininit.exe", "wininit.exe", true},
      {740, "services.exe", "C:\\Windows\\system32\\services.exe", true},
      {760, "lsass.exe", "C:\\Windows\\system32\\lsass.exe", true},
      {876, "svchost.exe", "C:\\Windows\\system32\\svchost.exe -k DcomLaunch", true},
      {952, "svchost.exe", "C:\\Windows\\system32\\svchost.exe -k RPCSS", true},
      {1040, "svchost.exe", "C:\\Windows\\System32\\svchost.exe -k LocalServiceNetworkRestricted",
       true},
      {1088, "svchost.exe", "C:\\Windows\\system32\\svchost.exe -k netsvcs", true},
      {1212, "svchost.exe", "C:\\Windows\\system32\\svchost.exe -k LocalService", true},
      {1380, "spoolsv.exe", "C:\\Windows\\System32\\spoolsv.exe", true},
      {1436, "explorer.exe", "C:\\Windows\\Explorer.EXE", true},
  };
}

simprocesses::simprocesses(std::vector<simprocess> running) : running_(std::move(running)) {}

std::vector<processentry> simprocesses::snapshot() {
  std::vector<processentry> out;
  out.reserve(running_.size());
  // Only the id and executable name are given; the command line must be asked for separately.
  for (const auto& p : running_) out.push_back({p.id, p.exename});
  return out;
}

std::string simprocesses::commandline(std::uint32_t id) {
  // Counted before the lookup, so asking for an unknown id is also a read.
  ++reads_;
  auto p = std::find_if(running_.begin(), running_.end(),
                        [id](const simprocess& p) { return p.id == id; });
  // An unknown id and an unreadable process both give an empty string.
  if (p == running_.end() || !p->readable) return {};
  return p->commandline;
}

bool simprocesses::terminate(std::uint32_t id) {
  auto p = std::find_if(running_.begin(), running_.end(),
                        [id](const simprocess& p) { return p.id == id; });
  // The idle and system pseudo-processes cannot be ended.
  if (p == running_.end() || id <= 4) return false;
  // Copied before the erase, which invalidates p.
  terminated_.push_back(*p);
  running_.erase(p);
  return true;
}

bool simprocesses::enabledebugprivilege() {
  debugprivilege_ = true;
  return true;
}

}  // namespace quorvin
