#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/passwordstore.h"

namespace QKeychain {
class Job;
}

namespace quorvin {

// The remembered password in the desktop's keyring (the Secret Service), through
// qtkeychain. Every call waits in a local event loop, at most `bound`; a keyring that
// does not answer, or answers with an error, is a miss, and after one miss this object
// asks no more: every later call says the store is unavailable at once.
class keyring : public passwordstore {
 public:
  static constexpr const char* service = "quorvin";
  static constexpr const char* key = "remembered password";

  explicit keyring(std::chrono::milliseconds bound = std::chrono::seconds(30)) : bound_(bound) {}

  std::optional<std::string> read() override;
  void write(const std::string& password) override;
  void forget() override;

  // Whether the keyring has missed in this object's life.
  bool missed() const { return missed_; }

 private:
  struct answer;
  // Starts the job and waits for it; the job deletes itself once finished, even after
  // the wait has given up on it.
  answer run(QKeychain::Job* job);
  [[noreturn]] void miss(const std::string& why);

  std::chrono::milliseconds bound_;
  bool missed_ = false;
};

}  // namespace quorvin
