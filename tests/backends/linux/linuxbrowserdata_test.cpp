// The user's browsers on the real machine, laid out in a temporary home: what cleaning
// removes, what it keeps, and the running browsers it leaves alone.
#include "backends/linux/linuxbrowserdata.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "common/appfixture.h"

namespace quorvin {
namespace {

namespace fs = std::filesystem;
using testing::envvar;
using testing::readall;
using testing::tempdir;

// Holds an fcntl write lock on `file` from a child process, as a running Firefox holds
// its .parentlock. (A lock of this process would not show a conflict to this process.)
class lockholder {
 public:
  // The child opens or creates the file and takes a non-blocking write lock over the whole file (a
  // zeroed flock means start 0, length 0). It writes '1' or '0' down the pipe, then sleeps in
  // pause until the destructor kills it. The parent blocks on that byte, so held() is settled
  // before the constructor returns; a failed pipe, fork or read leaves held() false.
  explicit lockholder(const fs::path& file) {
    const std::string path = file.string();
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
      // If the write fails the child ends at once, so the parent's read sees end of file and
      // records no lock.
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char ok = '0';
    if (pid_ > 0 && ::read(ready[0], &ok, 1) != 1) ok = '0';
    ::close(ready[0]);
    held_ = ok == '1';
  }
  // SIGKILL ends the child's pause and so its lock, and waitpid reaps it so no zombie outlives the
  // case.
  ~lockholder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The id of a process that has ended.
pid_t endedpid() {
  // The child exits at once and is reaped before its id is returned, so the id names no running
  // process unless the kernel reuses it.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::string thishost() {
  // The buffer is zeroed and gethostname is given one byte less than its size, so the name stays
  // terminated even if it is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// What a case expects after both cleanings.
struct expectation {
  // Paths in gone must not exist afterwards, not even as links; busy is what both cleanings must
  // report, in this order.
  std::vector<fs::path> gone;
  std::vector<fs::path> kept;  // files holding their own path as text, or links
  std::vector<busyprofile> busy;
  std::shared_ptr<void> hold;  // whatever must last through the cleaning
};

// A temporary home, with the XDG folders under it or, with `xdg`, elsewhere.
class browserhome {
 public:
  // Members are built in declaration order: dir first, then the paths taken from it, then the
  // environment settings that read those paths. Without xdg, config and cache are the folders
  // under home, and the two XDG variables are given nullptr.
  explicit browserhome(bool xdg = false)
      : home(dir.path() / "home"),
        config(xdg ? dir.path() / "xdgconfig" : home / ".config"),
        cache(xdg ? dir.path() / "xdgcache" : home / ".cache"),
        outside(dir.path() / "outside"),
        home_("HOME", home.c_str()),
        config_("XDG_CONFIG_HOME", xdg ? config.c_str() : nullptr),
        cache_("XDG_CACHE_HOME", xdg ? cache.c_str() : nullptr) {
    // Only home and outside are made here; browser folders appear only as a case lays out files in
    // them.
    fs::create_directories(home);
    fs::create_directories(outside);
  }

  // A file holding its own path, so a kept one can be told intact.
  fs::path file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << path.string();
    return path;
  }

  fs::path firefoxprofile(const std::string& name) const {
    return home / ".mozilla/firefox" / name;
  }
  fs::path firefoxcache(const std::string& name) const {
    return cache / "mozilla/firefox" / name / "cache2";
  }

  // A Firefox profile with cookies, a cache and files of its own.
  expectation firefox(const std::string& name) {
    const fs::path p = firefoxprofile(name);
    const fs::path c = firefoxcache(name);
    // The empty doomed folder is in neither list, so the checks say nothing about it.
    fs::create_directories(c / "doomed");
    // The cookie database with its -wal and -shm companions and the cache2 files must go, while
    // prefs, history and session files in the same profile must stay.
    return {{file(p / "cookies.sqlite"), file(p / "cookies.sqlite-wal"),
             file(p / "cookies.sqlite-shm"), file(c / "index"), file(c / "entries/0A1B2C3D")},
            {file(p / "prefs.js"), file(p / "places.sqlite"), file(p / "times.json")},
            {},
            {}};
  }

  // A profile of a Chromium family browser kept in `folder`.
  expectation chromium(const std::string& folder, const std::string& profile) {
    const fs::path p = config / folder / profile;
    const fs::path c = cache / folder / profile / "Cache/Cache_Data";
    // These must go: the profile's Cookies, the copy under Network, each with its journal, and
    // every Cache_Data file, including one in a subfolder. Preferences, Bookmarks, History and the
    // browser-wide Local State must stay.
    return {{file(p / "Cookies"), file(p / "Cookies-journal"), file(p / "Network/Cookies"),
             file(p / "Network/Cookies-journal"), file(c / "index"), file(c / "data_0"),
             file(c / "f_000001"), file(c / "index-dir/the-real-index")},
            {file(p / "Preferences"), file(p / "Bookmarks"), file(p / "History"),
             file(config / folder / "Local State")},
            {},
            {}};
  }

  tempdir dir;
  fs::path home, config, cache, outside;

 private:
  envvar home_, config_, cache_;
};

// Everything the cleaning would have removed stays, and the profile is reported.
expectation busy(expectation e, std::vector<busyprofile> profiles) {
  // A busy profile keeps everything, so its gone list is folded into kept instead of being
  // dropped.
  e.kept.insert(e.kept.end(), e.gone.begin(), e.gone.end());
  e.gone.clear();
  e.busy = std::move(profiles);
  return e;
}

expectation operator+(expectation a, const expectation& b) {
  a.gone.insert(a.gone.end(), b.gone.begin(), b.gone.end());
  a.kept.insert(a.kept.end(), b.kept.begin(), b.kept.end());
  a.busy.insert(a.busy.end(), b.busy.begin(), b.busy.end());
  // When both sides hold something, only the left one's is kept; b's is taken only when a has
  // none.
  if (!a.hold) a.hold = b.hold;
  return a;
}

struct row {
  const char* name;
  bool xdg;
  // lay builds the case's files in the given home and returns what must be gone, kept and
  // reported.
  std::function<expectation(browserhome&)> lay;
};

const row rows[] = {
    {"firefox and every chromium family browser", false,
     [](browserhome& h) {
       // Two Firefox profiles and several Chromium family browsers, one under a nested folder, all
       // cleaned in one pass.
       return h.firefox("k3x9q2.default-release") + h.firefox("z8w1.work") +
              h.chromium("chromium", "Default") + h.chromium("chromium", "Profile 3") +
              h.chromium("google-chrome", "Default") +
              h.chromium("BraveSoftware/Brave-Browser", "Profile 1") +
              h.chromium("microsoft-edge", "Default") + h.chromium("vivaldi", "Default");
     }},
    {"xdg folders away from home", true,
     [](browserhome& h) { return h.firefox("a.default") + h.chromium("chromium", "Default"); }},
    {"a link in a cache folder is left with its target", false,
     [](browserhome& h) {
       expectation e = h.firefox("a.default") + h.chromium("google-chrome", "Default");
       // secret lies outside every browser folder, and mine is a profile file that must stay.
       // Links to them inside cache folders must stay as links, and their targets must keep their
       // content.
       const fs::path secret = h.file(h.outside / "secret.txt");
       const fs::path mine = h.firefoxprofile("a.default") / "prefs.js";
       fs::create_symlink(secret, h.firefoxcache("a.default") / "entries/AAAA");
       fs::create_symlink(mine, h.firefoxcache("a.default") / "BBBB");
       fs::create_symlink(secret, h.cache / "google-chrome/Default/Cache/Cache_Data/f_000002");
       e.kept.insert(e.kept.end(), {secret, h.firefoxcache("a.default") / "entries/AAAA",
                                    h.firefoxcache("a.default") / "BBBB",
                                    h.cache / "google-chrome/Default/Cache/Cache_Data/f_000002"});
       return e;
     }},
    {"a linked cookie file is left with its target", false,
     [](browserhome& h) {
       expectation e = h.chromium("chromium", "Default");
       const fs::path target = h.file(h.outside / "Cookies");
       fs::create_directories(h.firefoxprofile("b.default"));
       // The profile's cookies.sqlite is only a link to a file outside, and both the link and its
       // target must stay.
       fs::create_symlink(target, h.firefoxprofile("b.default") / "cookies.sqlite");
       e.kept.insert(e.kept.end(), {target, h.firefoxprofile("b.default") / "cookies.sqlite"});
       return e;
     }},
    {"linked cache folders are not followed", false,
     [](browserhome& h) {
       expectation e = h.firefox("a.default") + h.chromium("vivaldi", "Default");
       // The cache folders are links to folders full of files elsewhere.
       fs::remove_all(h.firefoxcache("a.default"));
       fs::remove_all(h.cache / "vivaldi/Default/Cache");
       // The files laid under the removed cache folders no longer exist, so they leave the gone
       // list; the cookie files remain in it.
       std::erase_if(e.gone, [&](const fs::path& p) { return !fs::exists(p); });
       const fs::path theirs = h.file(h.outside / "cache2/index");
       const fs::path theirs2 = h.file(h.outside / "vcache/Cache_Data/data_1");
       // Now the cache folders themselves are links, and the files under their targets must
       // survive the cleaning.
       fs::create_symlink(h.outside / "cache2", h.firefoxcache("a.default"));
       fs::create_symlink(h.outside / "vcache", h.cache / "vivaldi/Default/Cache");
       e.kept.insert(e.kept.end(), {theirs, theirs2});
       return e;
     }},
    {"linked profile folders are not followed", false,
     [](browserhome& h) {
       expectation e = h.firefox("a.default");
       const fs::path fcookies = h.file(h.outside / "fprofile/cookies.sqlite");
       const fs::path ccookies = h.file(h.outside / "cprofile/Cookies");
       const fs::path ccache = h.file(h.outside / "ccache/Cache_Data/index");
       // Whole profile and cache folders are links to outside, so the cookie and cache files
       // reached only through them must stay.
       fs::create_symlink(h.outside / "fprofile", h.firefoxprofile("linked.default"));
       fs::create_directories(h.config / "chromium");
       fs::create_symlink(h.outside / "cprofile", h.config / "chromium/Default");
       fs::create_directories(h.cache / "chromium/Default");
       fs::create_symlink(h.outside / "ccache", h.cache / "chromium/Default/Cache");
       e.kept.insert(e.kept.end(), {fcookies, ccookies, ccache});
       return e;
     }},
    {"a locked firefox profile is left and reported", false,
     [](browserhome& h) {
       expectation e = busy(h.firefox("a.default"), {{"Firefox", "a.default"}}) +
                       h.firefox("b.default") + h.chromium("chromium", "Default");
       // The lock is taken by a child process so the cleaning sees a conflicting fcntl lock.
       // Storing it in e.hold keeps the child alive until the row's checks end.
       auto lock = std::make_shared<lockholder>(h.firefoxprofile("a.default") / ".parentlock");
       EXPECT_TRUE(lock->held());
       e.hold = lock;
       return e;
     }},
    {"a firefox lock link naming a live process of this host", false,
     [](browserhome& h) {
       expectation e = busy(h.firefox("a.default"), {{"Firefox", "a.default"}});
       // The lock link's target names this test's own process, which is alive, so the expectation
       // counts the profile as busy.
       fs::create_symlink("127.0.0.1:+" + std::to_string(::getpid()),
                          h.firefoxprofile("a.default") / "lock");
       return e;
     }},
    {"a firefox lock link of an ended process", false,
     [](browserhome& h) {
       expectation e = h.firefox("a.default");
       // The link has the same form, but its process has ended, so the profile is cleaned as if
       // unlocked.
       fs::create_symlink("127.0.0.1:+" + std::to_string(endedpid()),
                          h.firefoxprofile("a.default") / "lock");
       return e;
     }},
    {"a running chromium keeps every profile", false,
     [](browserhome& h) {
       expectation e = busy(h.chromium("chromium", "Default") + h.chromium("chromium", "Profile 1"),
                            {{"Chromium", "Default"}, {"Chromium", "Profile 1"}}) +
                       h.chromium("google-chrome", "Default") + h.firefox("a.default");
       // SingletonLock names this host and this process, so both chromium profiles are busy.
       // google-chrome and Firefox have no lock and are still cleaned.
       fs::create_symlink(thishost() + "-" + std::to_string(::getpid()),
                          h.config / "chromium/SingletonLock");
       return e;
     }},
    {"a chromium lock of an ended process or another host", false,
     [](browserhome& h) {
       expectation e = h.chromium("chromium", "Default") + h.chromium("microsoft-edge", "Default");
       // One lock names an ended process on this host and the other a live process on another
       // host. Neither counts as running, so both browsers are cleaned.
       fs::create_symlink(thishost() + "-" + std::to_string(endedpid()),
                          h.config / "chromium/SingletonLock");
       fs::create_symlink("elsewhere-" + std::to_string(::getpid()),
                          h.config / "microsoft-edge/SingletonLock");
       return e;
     }},
    {"no browsers at all", false, [](browserhome&) { return expectation{}; }},
};

TEST(linuxbrowserdata, CleansWhatItShouldAndNothingElse) {
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets its own temporary home and environment, released at the end of the iteration.
    browserhome h(r.xdg);
    const expectation e = r.lay(h);
    linuxbrowserdata data;
    // Both cleanings must report the same busy profiles; each runs once, cookies first.
    EXPECT_EQ(data.clearcookies(), e.busy);
    EXPECT_EQ(data.clearcache(), e.busy);
    for (const auto& p : e.gone) {
      // symlink_status does not follow links, so a dangling link still counts as existing.
      EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    }
    for (const auto& p : e.kept) {
      SCOPED_TRACE(p.string());
      // A link must still be one; its target is in the list too.
      if (fs::is_symlink(fs::symlink_status(p))) continue;
      EXPECT_EQ(readall(p), p.string());
    }
  }
}

}  // namespace
}  // namespace quorvin
