#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/passwordvault.h"
#include "support/registry.h"

namespace quorvin {

// The store cannot be reached (no keyring answers); the caller keeps the password elsewhere.
class passwordstoreunavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the remembered password is kept between runs.
class passwordstore {
 public:
  virtual ~passwordstore() = default;
  // The remembered password; empty when none is kept. Throws passwordstoreunavailable
  // when the store does not answer.
  virtual std::optional<std::string> read() = 0;
  virtual void write(const std::string& password) = 0;
  // Drops the remembered password; nothing kept is no error.
  virtual void forget() = 0;
};

// The `password` value of the current user's store, protected with the key in a file of
// the user's own. Registry errors pass through; this store is always there.
class keyfilestore : public passwordstore {
 public:
  keyfilestore(registry& reg, std::string keyfile) : reg_(reg), vault_(std::move(keyfile)) {}

  // A protected value that no longer opens (its key lost) keeps nothing.
  std::optional<std::string> read() override;
  void write(const std::string& password) override;
  void forget() override;

 private:
  registry& reg_;
  passwordvault vault_;
};

// The desktop's keyring when one answers, else the key file. Whatever the key file holds
// moves into the keyring as soon as the keyring answers, so the password is kept in one
// place only and neither place ever shows a value older than the other's.
class choosepasswordstore : public passwordstore {
 public:
  // `keyring` may be null (no keyring in this run, the demo's).
  choosepasswordstore(std::unique_ptr<passwordstore> keyring,
                      std::unique_ptr<passwordstore> keyfile)
      : keyring_(std::move(keyring)), keyfile_(std::move(keyfile)) {}

  std::optional<std::string> read() override;
  void write(const std::string& password) override;
  void forget() override;

 private:
  std::unique_ptr<passwordstore> keyring_;
  std::unique_ptr<passwordstore> keyfile_;
};

}  // namespace quorvin
