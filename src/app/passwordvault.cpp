/*
 * Seals the remembered password with AES-256-GCM under a random 32-byte key kept in a file of the
 * user's own, and opens it again. protect loads the key, creating it on first use through a
 * private temporary file that is renamed into place. It returns the "qv1:" prefix followed by
 * base64 of nonce, ciphertext and tag. unprotect reverses this: it returns unprefixed values
 * unchanged, and nothing when the key is missing or the tag does not match. Every key access goes
 * through keyfolder, which checks the folder's owner before the key file is opened relative to it.
 */
#include "app/passwordvault.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "service/digests.h"
#include "support/userdirs.h"

namespace quorvin {

namespace {

constexpr std::string_view prefix = "qv1:";
constexpr std::size_t keysize = 32;
constexpr std::size_t noncesize = 12;
constexpr std::size_t tagsize = 16;
using key = std::array<unsigned char, keysize>;

// Two lowercase hex digits per byte, high half first: byte 163 gives "a3".
template <std::size_t n>
std::string hexof(const std::array<unsigned char, n>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The key's folder, opened without following a link at its last step and checked to be
// this user's own, so the key is never read from or written into someone else's folder.
class keyfolder {
 public:
  // With `forwriting`, missing folders are made (0700) and a looser folder is tightened.
  keyfolder(const std::string& keyfile, bool forwriting) {
    const std::filesystem::path p(keyfile);
    name_ = p.filename().string();
    const std::filesystem::path folder = p.parent_path();
    // An empty key path, as defaultkeyfile returns without a config home, fails here.
    if (name_.empty() || folder.empty()) fail(keyfile, "is not a file in a folder");
    if (forwriting) makefolders(folder);
    // O_NOFOLLOW refuses a link only at the last step; folders above it are followed as usual.
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
      fail(folder.string(),
           errno == ELOOP || errno == ENOTDIR ? "is a link, not a folder" : std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(folder.string(), std::strerror(errno));
    if (st.st_uid != ::geteuid()) fail(folder.string(), "belongs to another user");
    // Only a writer tightens the mode; a reader accepts a group- or world-readable folder as it
    // is.
    if (forwriting && (st.st_mode & 077) != 0 && ::fchmod(fd_, 0700) != 0) {
      fail(folder.string(), std::string("cannot be made private: ") + std::strerror(errno));
    }
  }
  ~keyfolder() { ::close(fd_); }
  keyfolder(const keyfolder&) = delete;
  keyfolder& operator=(const keyfolder&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

 private:
  [[noreturn]] static void fail(const std::string& what, const std::string& why) {
    throw std::runtime_error("password key folder " + what + ": " + why);
  }

  static void makefolders(const std::filesystem::path& folder) {
    std::filesystem::path sofar;
    for (const auto& part : folder) {
      sofar /= part;
      struct stat st {};
      if (::stat(sofar.c_str(), &st) == 0) continue;
      // EEXIST is accepted so that a folder appearing between the stat and the mkdir does not fail
      // the call. Its owner is still checked after the open.
      if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(sofar.string(), std::string("cannot be made: ") + std::strerror(errno));
      }
    }
  }

  int fd_ = -1;
  std::string name_;
};

bool readkey(const keyfolder& folder, key& k) {
  // A link in place of the key is not followed: it counts as no key.
  int fd = ::openat(folder.fd(), folder.name().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            ::read(fd, k.data(), k.size()) == static_cast<ssize_t>(k.size());
  ::close(fd);
  return ok;
}

// A fresh file beside the key, created by this call alone: nothing planted under a
// guessable name (a link above all) is ever opened.
int createtemporary(const keyfolder& folder, std::string& name) {
  // Up to 16 random names are tried. Only a name clash retries; any other open error, or a failure
  // of the random source, gives -1.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<unsigned char, 8> r{};
    if (RAND_bytes(r.data(), static_cast<int>(r.size())) != 1) break;
    // For a key named password.key, the name is ".password.key." followed by sixteen hex digits.
    name = "." + folder.name() + "." + hexof(r);
    int fd = ::openat(folder.fd(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

key loadorcreatekey(const std::string& path) {
  const keyfolder folder(path, true);
  key k{};
  if (readkey(folder, k)) return k;
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) {
    throw std::runtime_error("no random bytes for the password key");
  }
  // Written beside and renamed, so a reader never sees half a key.
  std::string tmp;
  int fd = createtemporary(folder, tmp);
  if (fd < 0) throw std::runtime_error("cannot write the password key file " + path);
  // The fsync comes before the rename, so after a crash the key's name never points to unwritten
  // bytes.
  bool ok = ::write(fd, k.data(), k.size()) == static_cast<ssize_t>(k.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::renameat(folder.fd(), tmp.c_str(), folder.fd(), folder.name().c_str()) != 0) {
    ::unlinkat(folder.fd(), tmp.c_str(), 0);
    throw std::runtime_error("cannot write the password key file " + path);
  }
  ::fsync(folder.fd());
  return k;
}

struct ctxdeleter {
  // Frees the context on every exit, including the throwing paths.
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using cipherctx = std::unique_ptr<EVP_CIPHER_CTX, ctxdeleter>;

}  // namespace

std::string passwordvault::defaultkeyfile() {
  const std::string base = userconfighome();
  return base.empty() ? std::string() : base + "/quorvin/password.key";
}

std::string passwordvault::protect(const std::string& password) const {
  // The key is loaded, or made, on every call; nothing is cached between calls.
  key k = loadorcreatekey(keyfile_);
  std::array<unsigned char, noncesize> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    throw std::runtime_error("no random bytes for the password");
  }
  cipherctx ctx(EVP_CIPHER_CTX_new());
  // GCM output is as long as its input, so the layout is nonce (12), ciphertext (the password's
  // length), then tag (16). An 8-byte password gives 36 bytes, which is 48 base64 characters, or
  // 52 with the prefix.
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

std::optional<std::string> passwordvault::unprotect(const std::string& stored) const {
  // A value without the prefix is returned unchanged as the password.
  if (stored.compare(0, prefix.size(), prefix) != 0) return stored;
  std::string raw = base64decode(std::string_view(stored).substr(prefix.size()));
  key k{};
  // Fewer than 28 bytes cannot hold a nonce and a tag, so nothing opens.
  if (raw.size() < noncesize + tagsize) return std::nullopt;
  try {
    // The reader never creates the key. A missing key, or a folder that fails its checks, yields
    // nothing instead of an error.
    if (!readkey(keyfolder(keyfile_, false), k)) return std::nullopt;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  const auto* r = reinterpret_cast<const unsigned char*>(raw.data());
  const std::size_t n = raw.size() - noncesize - tagsize;
  std::string plain(n, '\0');
  cipherctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int fin = 0;
  std::array<unsigned char, tagsize> tag{};
  // The tag is the last 16 bytes. It must be set before the final step, which fails on a wrong key
  // or altered bytes.
  std::copy(r + noncesize + n, r + raw.size(), tag.begin());
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k.data(), r) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                              r + noncesize, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagsize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                                &fin) == 1;
  if (!ok) return std::nullopt;
  return plain;
}

}  // namespace quorvin
