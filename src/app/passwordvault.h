#pragma once

#include <optional>
#include <string>

namespace quorvin {

// Protects the remembered password at rest with a per-user key: AES-256-GCM under a
// random key kept in a file only the user can read. A stored value without the protected
// form's prefix is taken as the plain password that earlier versions wrote.
class passwordvault {
 public:
  // `keyfile` is created (mode 0600) on the first `protect`. Its folder must be the
  // user's own and not reached through a link; a looser folder is made 0700.
  explicit passwordvault(std::string keyfile) : keyfile_(std::move(keyfile)) {}

  // Throws std::runtime_error when the key cannot be kept safely; nothing is written then.
  std::string protect(const std::string& password) const;
  // The password; empty when a protected value does not open with this user's key (the
  // key file lost or replaced): such a value remembers nothing.
  std::optional<std::string> unprotect(const std::string& stored) const;

  // $XDG_CONFIG_HOME/quorvin/password.key, else under the home folder's .config; empty
  // when the user has no home folder.
  static std::string defaultkeyfile();

 private:
  std::string keyfile_;
};

}  // namespace quorvin
