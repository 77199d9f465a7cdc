#include "support/userdirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quorvin {

namespace {

bool absolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

std::string databasehome() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || !absolute(entry.pw_dir)) return {};
    return entry.pw_dir;
  }
}

}  // namespace

std::string userhome() {
  if (const char* home = std::getenv("HOME"); absolute(home)) return home;
  return databasehome();
}

std::string userconfighome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); absolute(xdg)) return xdg;
  std::string home = userhome();
  return home.empty() ? std::string() : home + "/.config";
}

std::string userdatahome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); absolute(xdg)) return xdg;
  std::string home = userhome();
  return home.empty() ? std::string() : home + "/.local/share";
}

std::string usercachehome() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); absolute(xdg)) return xdg;
  std::string home = userhome();
  return home.empty() ? std::string() : home + "/.cache";
}

}  // namespace quorvin
