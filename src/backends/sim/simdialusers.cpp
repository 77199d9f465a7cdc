/*
 * Decides whether the simulated VPN servers accept a user name and password, and builds the
 * handed-out dial-up names and derived passwords. The accounts and the shared secret come from the
 * seed text. accepts tries every account in turn, then falls back to recomputing the derived
 * password for the name as given.
 */
#include "backends/sim/simdialusers.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <sstream>

#include "support/config.h"
#include "support/ini.h"

namespace quorvin {

namespace {

// Compares without leaking where the texts differ.
bool sametext_timed(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

constexpr std::string_view handoutprefix = "qv";

// The account named in a line-type form "velmora0" TYPE "\" NAME, or the text itself.
std::string_view accountpart(std::string_view user) {
  // Strips the prefix, a digit from 3 to 7 and a backslash: "velmora05\alice" gives "alice".
  // "velmora08\alice" and a bare "velmora05\" are returned whole.
  constexpr std::string_view prefix = "velmora0";
  if (user.size() > prefix.size() + 2 && user.substr(0, prefix.size()) == prefix &&
      user[prefix.size()] >= '3' && user[prefix.size()] <= '7' && user[prefix.size() + 1] == '\\') {
    return user.substr(prefix.size() + 2);
  }
  return user;
}

}  // namespace

// "alice" becomes "qvalice".
std::string handoutdialname(std::string_view account) {
  return std::string(handoutprefix) + std::string(account);
}

std::string handoutdialpassword(std::string_view secret, std::string_view dialname,
                                std::string_view server) {
  // The digest covers name@server, so a password derived for one server fails on another.
  const std::string message = std::string(dialname) + "@" + std::string(server);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // Keeps the first 6 digest bytes, writing each as its high hexadecimal digit and then its low
  // one.
  for (unsigned int i = 0; i < 6 && i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  OPENSSL_cleanse(digest, sizeof digest);
  return out;
}

bool simdialusers::accepts(std::string_view user, std::string_view password,
                           std::string_view server) const {
  if (user.empty() || password.empty()) return false;
  const std::string_view name = accountpart(user);
  for (const auto& [account, own] : accounts) {
    const bool named =
        sametext_nocase(account, name) || sametext_nocase(handoutdialname(account), user);
    if (named && sametext_timed(own, password)) return true;
  }
  // The fallback derives from `user` exactly as typed, so a handed-out name typed in another case
  // gets a different password.
  return sametext_timed(handoutdialpassword(dialsecret, user, server), password);
}

simdialusers parsesimdialusers(std::string_view seedtext, const std::string& path) {
  simdialusers users;
  users.dialsecret = defaultdialsecret;
  const inidocument doc = inidocument::parse(seedtext);
  for (const auto& s : doc.sections()) {
    const auto blank = s.name.find(' ');
    const std::string_view kind = std::string_view(s.name).substr(0, blank);
    // Only a bare [service] section counts, and its dialsecret replaces the default only when it
    // is not empty.
    if (sametext_nocase(kind, "service") && blank == std::string::npos) {
      if (const auto* e = s.find("dialsecret"); e && !e->value.empty()) users.dialsecret = e->value;
    } else if (sametext_nocase(kind, "account") && blank != std::string::npos) {
      const std::string name(trimblanks(std::string_view(s.name).substr(blank)));
      const auto* e = s.find("password");
      if (e == nullptr || e->value.empty()) {
        // Reports the section's line, since the password entry may be absent.
        throw configerror(path, s.line, "account " + name + " has no password");
      }
      users.accounts.emplace_back(name, e->value);
    }
  }
  return users;
}

simdialusers loadsimdialusers(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw configerror(path, 0, "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return parsesimdialusers(text.str(), path);
}

}  // namespace quorvin
