#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace quorvin::testing {

// Called in a child just forked from `parent`: the child gets SIGTERM when the test process
// dies, so a test that crashes leaves no daemon behind holding ctest's output open (ctest
// would wait for it until its time-out). False when the parent has already gone.
inline bool diewithparent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return false;
  return ::getppid() == parent;
}

}  // namespace quorvin::testing
