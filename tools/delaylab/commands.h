#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quorvin {

// How a finished program went.
struct commandrun {
  int exitcode = -1;                     // -1 when it ended by a signal
  bool killed = false;                   // it outran its limit and was killed
  std::string output;                    // standard output and error, as they came
  std::chrono::microseconds cputime{0};  // the program's user and system time
  long switches = 0;                     // its voluntary and forced context switches
};

// Runs `argv` (the program looked up on PATH, no shell) with standard input from /dev/null
// and waits for it, killing it once `limit` has passed. Throws std::runtime_error when it
// cannot be started.
commandrun runcommand(const std::vector<std::string>& argv,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// The full path of `program` on PATH (then /usr/sbin and /sbin, where root's tools live);
// empty when there is none.
std::string findprogram(const std::string& program);

}  // namespace quorvin
