#pragma once

#include <sys/types.h>

#include <string>

namespace quorvin::testing {

// A private message bus (dbus-daemon), started for a test and stopped by its PID when the
// object goes. The address is empty when it did not start.
class privatebus {
 public:
  // A bus of the session configuration, with the system's activatable services.
  privatebus();
  // A bus of its own configuration, listening in `folder` (which must exist), that starts
  // nothing by itself: a name is there only when a test puts it there.
  explicit privatebus(const std::string& folder);
  ~privatebus();
  privatebus(const privatebus&) = delete;
  privatebus& operator=(const privatebus&) = delete;
  const std::string& address() const { return address_; }

 private:
  void start(const std::string& configarg);

  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace quorvin::testing
