#pragma once

#include <string>

namespace quorvin {

// Protects the remembered password at rest with a per-user key: AES-256-GCM under a
// random key kept in a file only the user can read. A stored value that does not
// unprotect with that key is taken as the plain password that earlier versions wrote.
class passwordvault {
 public:
  // `keyfile` is created (mode 0600, folder 0700) on the first `protect`.
  explicit passwordvault(std::string keyfile) : keyfile_(std::move(keyfile)) {}

  std::string protect(const std::string& password) const;
  std::string unprotect(const std::string& stored) const;

  // $XDG_CONFIG_HOME/quorvin/password.key, else under $HOME/.config.
  static std::string defaultkeyfile();

 private:
  std::string keyfile_;
};

}  // namespace quorvin
