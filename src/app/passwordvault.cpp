#include "app/passwordvault.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "service/digests.h"

namespace quorvin {

namespace {

constexpr std::string_view prefix = "qv1:";
constexpr std::size_t keysize = 32;
constexpr std::size_t noncesize = 12;
constexpr std::size_t tagsize = 16;
using key = std::array<unsigned char, keysize>;

bool readkey(const std::string& path, key& k) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::read(fd, k.data(), k.size());
  ::close(fd);
  return n == static_cast<ssize_t>(k.size());
}

key loadorcreatekey(const std::string& path) {
  key k{};
  if (readkey(path, k)) return k;
  std::filesystem::path p(path);
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  ::chmod(p.parent_path().c_str(), 0700);
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) {
    throw std::runtime_error("no random bytes for the password key");
  }
  // Written beside and renamed, so a reader never sees half a key.
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write the password key file " + path);
  bool ok = ::write(fd, k.data(), k.size()) == static_cast<ssize_t>(k.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write the password key file " + path);
  }
  return k;
}

struct ctxdeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using cipherctx = std::unique_ptr<EVP_CIPHER_CTX, ctxdeleter>;

}  // namespace

std::string passwordvault::defaultkeyfile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "/tmp") / ".config";
  }
  return (base / "quorvin" / "password.key").string();
}

std::string passwordvault::protect(const std::string& password) const {
  key k = loadorcreatekey(keyfile_);
  std::array<unsigned char, noncesize> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    throw std::runtime_error("no random bytes for the password");
  }
  cipherctx ctx(EVP_CIPHER_CTX_new());
  std::string out(noncesize + password.size() + tagsize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::copy(nonce.begin(), nonce.end(), o);
  int len = 0;
  int fin = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o + noncesize, &len,
                        reinterpret_cast<const unsigned char*>(password.data()),
                        static_cast<int>(password.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + noncesize + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagsize,
                          o + noncesize + password.size()) != 1) {
    throw std::runtime_error("the password could not be protected");
  }
  return std::string(prefix) + base64encode(out);
}

std::string passwordvault::unprotect(const std::string& stored) const {
  if (stored.compare(0, prefix.size(), prefix) != 0) return stored;
  std::string raw = base64decode(std::string_view(stored).substr(prefix.size()));
  key k{};
  if (raw.size() < noncesize + tagsize || !readkey(keyfile_, k)) return stored;
  const auto* r = reinterpret_cast<const unsigned char*>(raw.data());
  const std::size_t n = raw.size() - noncesize - tagsize;
  std::string plain(n, '\0');
  cipherctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int fin = 0;
  std::array<unsigned char, tagsize> tag{};
  std::copy(r + noncesize + n, r + raw.size(), tag.begin());
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k.data(), r) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                              r + noncesize, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagsize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                                &fin) == 1;
  // A value that does not unprotect for this user is an earlier version's plain text.
  return ok ? plain : stored;
}

}  // namespace quorvin
