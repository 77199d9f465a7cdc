#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "helper/helperservice.h"

namespace quorvin {

struct helperconfig {
  std::string socketpath = defaulthelpersocket;
  std::optional<uid_t> user;     // the one user served besides root
  std::optional<gid_t> group;    // whose members are served
  int requesttimeoutms = 10000;  // bounds the wait for and the reading of one request
  int maxclients = 32;
};

// Thrown when the daemon cannot start; the text says why in plain words.
class helperstarterror : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes one line to the helper's log (standard error), whole among other threads' lines.
void helperlog(const std::string& text);

// Listens on the socket of `config` and serves each admitted connection on a thread of its
// own until SIGTERM or SIGINT; then removes the socket and returns.
void runhelperdaemon(const helperconfig& config, helperservice& service);

}  // namespace quorvin
