#include "backends/linux/linuxbrowserdata.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "support/userdirs.h"

namespace quorvin {

namespace {

// How deep a cache folder's own subfolders are walked; the browsers use two levels.
constexpr int cachedepth = 8;

// One open descriptor, closed when it goes.
class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  descriptor& operator=(descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() { reset(); }

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// A root folder the user chose: a link to it is the user's own doing and is followed.
descriptor openroot(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  return descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The folder `relative` below `parent`, opened one name at a time and never through a
// link. Not open when any step is missing or a link.
descriptor openbelow(const descriptor& parent, std::string_view relative) {
  if (!parent.open()) return {};
  descriptor at;
  int base = parent.fd();
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string name(relative.substr(start, slash - start));
    if (name.empty() || name == "." || name == "..") return {};
    descriptor next(::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.open()) return {};
    at = std::move(next);
    base = at.fd();
    start = slash + 1;
  }
  return at;
}

struct entry {
  std::string name;
  mode_t mode = 0;  // of the entry itself, a link not followed
};

// The entries of an open folder, by name.
std::vector<entry> entries(const descriptor& dir) {
  std::vector<entry> out;
  if (!dir.open()) return out;
  // A description of its own, so reading the folder moves no shared position.
  const int copy = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return out;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return out;
  }
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back({std::string(name), st.st_mode});
  }
  ::closedir(listing);
  std::sort(out.begin(), out.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
  return out;
}

// Removes `name` from `dir` when it is a regular file. The removal is made relative to
// the folder and never follows a link; its failure is ignored.
void removeregular(const descriptor& dir, const char* name) {
  if (!dir.open()) return;
  struct stat st {};
  if (::fstatat(dir.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  ::unlinkat(dir.fd(), name, 0);
}

// Removes every regular file in `dir` and in its subfolders, keeping the folders.
void removefiles(const descriptor& dir, int depth) {
  for (const entry& e : entries(dir)) {
    if (S_ISREG(e.mode)) {
      ::unlinkat(dir.fd(), e.name.c_str(), 0);
    } else if (S_ISDIR(e.mode) && depth > 0) {
      removefiles(openbelow(dir, e.name), depth - 1);
    }
  }
}

// The target of the link `name` in `dir`; empty when it is none.
std::string linktarget(const descriptor& dir, const char* name) {
  if (!dir.open()) return {};
  char buffer[512];
  const ssize_t n = ::readlinkat(dir.fd(), name, buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

// A process id written in decimal and nothing else, and whether it runs now.
bool liveprocess(std::string_view digits) {
  long pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return false;
  if (pid <= 0 || pid > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string hostname() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Whether an IPv4 address in dotted form is one of this host's: a loopback one, or one
// its name resolves to.
bool thishostaddress(const std::string& address) {
  in_addr wanted{};
  if (::inet_pton(AF_INET, address.c_str(), &wanted) != 1) return false;
  if ((ntohl(wanted.s_addr) >> 24) == 127) return true;
  const std::string host = hostname();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool mine = false;
  for (const addrinfo* a = found; a != nullptr && !mine; a = a->ai_next) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    mine = in->sin_addr.s_addr == wanted.s_addr;
  }
  ::freeaddrinfo(found);
  return mine;
}

// Firefox holds an fcntl lock on .parentlock while it runs; another process's lock is
// seen as well as this one's.
bool parentlocked(const descriptor& profile) {
  descriptor lock(
      ::openat(profile.fd(), ".parentlock", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!lock.open()) return false;
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  if (::fcntl(lock.fd(), F_OFD_GETLK, &query) != 0) return false;
  return query.l_type != F_UNLCK;
}

// Firefox's lock link reads "ADDRESS:+PID" while the profile is in use.
bool firefoxlinklive(const descriptor& profile) {
  const std::string target = linktarget(profile, "lock");
  const std::size_t colon = target.rfind(':');
  if (colon == std::string::npos || colon + 1 >= target.size() || target[colon + 1] != '+') {
    return false;
  }
  return liveprocess(std::string_view(target).substr(colon + 2)) &&
         thishostaddress(target.substr(0, colon));
}

bool firefoxrunning(const descriptor& profile) {
  return parentlocked(profile) || firefoxlinklive(profile);
}

// A Chromium family browser keeps a SingletonLock link, "HOST-PID", in its user-data
// folder while it runs.
bool chromiumrunning(const descriptor& userdata) {
  const std::string target = linktarget(userdata, "SingletonLock");
  const std::size_t dash = target.rfind('-');
  if (dash == std::string::npos || dash == 0) return false;
  return target.substr(0, dash) == hostname() &&
         liveprocess(std::string_view(target).substr(dash + 1));
}

// "Default" and "Profile N" hold a Chromium family browser's profiles.
bool chromiumprofile(std::string_view name) {
  if (name == "Default") return true;
  constexpr std::string_view prefix = "Profile ";
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

struct chromiumbrowser {
  const char* name;
  const char* folder;  // the same below the configuration and the cache roots
};

constexpr chromiumbrowser chromiumfamily[] = {
    {"Chromium", "chromium"},
    {"Google Chrome", "google-chrome"},
    {"Brave", "BraveSoftware/Brave-Browser"},
    {"Microsoft Edge", "microsoft-edge"},
    {"Vivaldi", "vivaldi"},
};

enum class browserpart { cookies, cache };

void removecookiestore(const descriptor& dir, std::initializer_list<const char*> files) {
  for (const char* f : files) removeregular(dir, f);
}

void clearfirefox(const browserroots& roots, browserpart part, std::vector<busyprofile>& busy) {
  const descriptor profiles = openbelow(openroot(roots.home), ".mozilla/firefox");
  if (!profiles.open()) return;
  const descriptor caches = part == browserpart::cache
                                ? openbelow(openroot(roots.cache), "mozilla/firefox")
                                : descriptor{};
  for (const entry& e : entries(profiles)) {
    if (!S_ISDIR(e.mode)) continue;
    const descriptor profile = openbelow(profiles, e.name);
    if (!profile.open()) continue;
    if (firefoxrunning(profile)) {
      busy.push_back({"Firefox", e.name});
    } else if (part == browserpart::cookies) {
      removecookiestore(profile, {"cookies.sqlite", "cookies.sqlite-wal", "cookies.sqlite-shm"});
    } else {
      removefiles(openbelow(caches, e.name + "/cache2"), cachedepth);
    }
  }
}

void clearchromium(const chromiumbrowser& browser, const browserroots& roots, browserpart part,
                   std::vector<busyprofile>& busy) {
  const descriptor userdata = openbelow(openroot(roots.config), browser.folder);
  if (!userdata.open()) return;
  const bool running = chromiumrunning(userdata);
  const descriptor caches =
      part == browserpart::cache ? openbelow(openroot(roots.cache), browser.folder) : descriptor{};
  for (const entry& e : entries(userdata)) {
    if (!S_ISDIR(e.mode) || !chromiumprofile(e.name)) continue;
    if (running) {
      busy.push_back({browser.name, e.name});
    } else if (part == browserpart::cookies) {
      const descriptor profile = openbelow(userdata, e.name);
      removecookiestore(profile, {"Cookies", "Cookies-journal"});
      removecookiestore(openbelow(profile, "Network"), {"Cookies", "Cookies-journal"});
    } else {
      removefiles(openbelow(caches, e.name + "/Cache"), cachedepth);
    }
  }
}

std::vector<busyprofile> clear(const browserroots& roots, browserpart part) {
  std::vector<busyprofile> busy;
  clearfirefox(roots, part, busy);
  for (const auto& browser : chromiumfamily) clearchromium(browser, roots, part, busy);
  return busy;
}

}  // namespace

browserroots browserroots::fromenvironment() {
  return {userhome(), userconfighome(), usercachehome()};
}

linuxbrowserdata::linuxbrowserdata(browserroots roots) : roots_(std::move(roots)) {}

std::vector<busyprofile> linuxbrowserdata::clearcookies() {
  return clear(roots_, browserpart::cookies);
}

std::vector<busyprofile> linuxbrowserdata::clearcache() {
  return clear(roots_, browserpart::cache);
}

}  // namespace quorvin
