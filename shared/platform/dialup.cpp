/*
 * Wipes secrets with OPENSSL_cleanse, which optimised builds keep, then empties them.
 */
#include "platform/dialup.h"

#include <openssl/crypto.h>

namespace quorvin {

void wipe(std::string& secret) noexcept {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace quorvin
