#include "app/passwordstore.h"

#include "session/sessionstate.h"
#include "support/swallow.h"

namespace quorvin {

namespace {
constexpr const char* valuename = "password";
}  // namespace

std::optional<std::string> keyfilestore::read() {
  auto& cu = reg_.root(regroot::currentuser);
  if (!cu.keyexists(settingskey)) return std::nullopt;
  const auto stored = cu.read(settingskey, valuename);
  if (!stored) return std::nullopt;
  if (!std::holds_alternative<std::string>(*stored)) {
    throw registryerror(std::string("registry value \"") + valuename + "\" is a number, not text");
  }
  return vault_.unprotect(std::get<std::string>(*stored));
}

void keyfilestore::write(const std::string& password) {
  auto& cu = reg_.root(regroot::currentuser);
  const std::string sealed = vault_.protect(password);
  cu.createkey(settingskey);
  cu.write(settingskey, valuename, sealed);
}

void keyfilestore::forget() {
  auto& cu = reg_.root(regroot::currentuser);
  if (cu.keyexists(settingskey)) cu.deletevalue(settingskey, valuename);
}

std::optional<std::string> choosepasswordstore::read() {
  if (keyring_) {
    try {
      if (auto kept = keyfile_->read()) {
        keyring_->write(*kept);
        // A copy that stays behind moves again at the next read; nothing is lost.
        swallow([&] { keyfile_->forget(); });
        return kept;
      }
      return keyring_->read();
    } catch (const passwordstoreunavailable&) {
      // The key file is all there is in this run.
    }
  }
  return keyfile_->read();
}

void choosepasswordstore::write(const std::string& password) {
  if (keyring_) {
    try {
      keyring_->write(password);
      // An older password left in the key file would come back when the keyring is gone.
      keyfile_->forget();
      return;
    } catch (const passwordstoreunavailable&) {
    }
  }
  keyfile_->write(password);
}

void choosepasswordstore::forget() {
  if (keyring_) {
    try {
      keyring_->forget();
    } catch (const passwordstoreunavailable&) {
    }
  }
  keyfile_->forget();
}

}  // namespace quorvin
