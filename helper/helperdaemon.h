#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "helper/helperservice.h"

namespace quorvin {

struct helperconfig {
  std::string socketpath = defaulthelpersocket;
  std::optional<uid_t> user;     // the one user served besides root
  std::optional<gid_t> group;    // whose members are served
  int requesttimeoutms = 10000;  // bounds the wait for and the reading of one request
  // Connections at once. One user may hold `peruser` (the client's echo batch of 40 on
  // connections of their own, and its dial, routes and DNS beside them); all users
  // together `shared`; root, whose link hooks report every dial's link, `rootreserve`
  // more that nobody else can take.
  int peruser = 48;
  int shared = 192;
  int rootreserve = 16;
  // Runs once the socket is this helper's, before the first connection is served.
  std::function<void()> started;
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
