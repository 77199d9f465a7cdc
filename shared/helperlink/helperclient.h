#pragma once

#include <sys/types.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "helperlink/helperprotocol.h"

namespace quorvin {

// A request that got no answer: the helper is not there, refused the connection, stalled
// or broke the protocol. `code` is an errno value (EPROTO for a broken answer).
class helpererror : public std::runtime_error {
 public:
  helpererror(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The helper's answer to one request.
struct helperanswer {
  bool ok = false;
  std::string code;                 // the refusal's code, when not ok
  std::string text;                 // the refusal's text, when not ok
  helperfields fields;              // the answer's fields, when ok
  std::vector<helperrequest> rows;  // a list's row lines: verb is the row's kind
};

// One connection to `quorvin-helper`, opened at the first request and kept for the next.
// Each request and its answer must be through within the time-out. Nothing is sent to a
// socket whose listener (by its peer credentials) is not `owner`, root unless a test names
// another uid: whoever can bind a path first would otherwise receive passwords. Not for use
// by two threads at once.
class helperclient {
 public:
  explicit helperclient(std::string socketpath = defaulthelpersocket,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        uid_t owner = 0);
  ~helperclient();
  helperclient(const helperclient&) = delete;
  helperclient& operator=(const helperclient&) = delete;

  // Throws helpererror when no answer comes.
  helperanswer request(const std::string& verb, const helperfields& fields = {});
  // Sends `line` as it is, a line feed added; for trying the helper's refusals.
  helperanswer requestline(std::string_view line);
  void close();

  const std::string& socketpath() const { return path_; }

 private:
  helperanswer exchange(std::string_view line);
  void connect(std::chrono::steady_clock::time_point deadline);
  std::string readline(std::chrono::steady_clock::time_point deadline);

  std::string path_;
  std::chrono::milliseconds timeout_;
  uid_t owner_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace quorvin
