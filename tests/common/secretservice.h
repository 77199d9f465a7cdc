#pragma once

#include <sys/types.h>

#include <string>

namespace quorvin::testing {

// A real Secret Service for a test: gnome-keyring-daemon on a private bus, with a login
// keyring of its own under `folder`, made and unlocked with an empty password, so nothing
// asks the user. Stopped by its PID when the object goes or `stop` is called.
class secretservice {
 public:
  secretservice(const std::string& busaddress, const std::string& folder);
  ~secretservice() { stop(); }
  secretservice(const secretservice&) = delete;
  secretservice& operator=(const secretservice&) = delete;

  // The service owns its name and its default collection is the unlocked login keyring.
  bool ready() const { return ready_; }
  void stop();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Whether a program can be found on PATH.
bool installed(const std::string& program);

}  // namespace quorvin::testing
