#include "app/passwordvault.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/appfixture.h"
#include "service/digests.h"

namespace quorvin {
namespace {

namespace fs = std::filesystem;
using testing::envvar;
using testing::tempdir;

using testing::readall;

unsigned modeof(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(passwordvault, everypasswordisstoredsealedandopensagain) {
  tempdir dir;
  passwordvault vault((dir.path() / "sub" / "key").string());
  for (const std::string& p :
       std::vector<std::string>{"quorvin", "", "密码 with spaces", std::string(300, 'x')}) {
    const std::string sealed = vault.protect(p);
    // The sealed form, never the text as typed: the empty password as much as any other.
    ASSERT_EQ(sealed.rfind("qv1:", 0), 0u) << "[" << p << "] stored as [" << sealed << "]";
    EXPECT_EQ(base64decode(std::string_view(sealed).substr(4)).size(), 12 + p.size() + 16) << p;
    if (!p.empty()) {
      EXPECT_EQ(sealed.find(p), std::string::npos);
    }
    // A fresh nonce each time: equal passwords do not give equal values.
    EXPECT_NE(vault.protect(p), sealed) << p;
    EXPECT_EQ(vault.unprotect(sealed), p);
  }
  EXPECT_EQ(vault.unprotect("plain old"), "plain old");
  EXPECT_EQ(modeof(dir.path() / "sub" / "key"), 0600u);
  EXPECT_EQ(modeof(dir.path() / "sub"), 0700u);
}

// A sealed value that does not open with this user's key (the key file lost or
// replaced, the value cut) remembers nothing; its text is never taken as the password.
TEST(passwordvault, asealedvaluethatdoesnotopenremembersnothing) {
  tempdir dir;
  const fs::path keyfile = dir.path() / "key";
  passwordvault vault(keyfile.string());
  const std::string sealed = vault.protect("quorvin");
  passwordvault other((dir.path() / "otherkey").string());
  other.protect("x");

  EXPECT_EQ(other.unprotect(sealed), std::nullopt);
  EXPECT_EQ(vault.unprotect("qv1:garbage"), std::nullopt);
  EXPECT_EQ(vault.unprotect(sealed.substr(0, sealed.size() - 4)), std::nullopt);
  EXPECT_EQ(vault.unprotect(sealed), "quorvin");
  fs::remove(keyfile);
  EXPECT_EQ(vault.unprotect(sealed), std::nullopt);
}

std::string databasehome() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return {};
  }
  return entry.pw_dir;
}

// An unset, empty or relative HOME would put the key in /tmp or the current folder; the
// password database knows the real home. A relative XDG_CONFIG_HOME counts as unset.
TEST(passwordvault, thekeyfilelivesinthehomefolderwhateverhomesays) {
  const std::string db = databasehome();
  ASSERT_FALSE(db.empty());
  struct keycase {
    const char* home;
    const char* xdg;
    std::string want;
  };
  const std::vector<keycase> cases{
      {"/home/alice", nullptr, "/home/alice/.config/quorvin/password.key"},
      {"/home/alice", "/srv/conf", "/srv/conf/quorvin/password.key"},
      {"/home/alice", "relative/conf", "/home/alice/.config/quorvin/password.key"},
      {"/home/alice", "", "/home/alice/.config/quorvin/password.key"},
      {nullptr, nullptr, db + "/.config/quorvin/password.key"},
      {"", nullptr, db + "/.config/quorvin/password.key"},
      {"relative/home", nullptr, db + "/.config/quorvin/password.key"},
      {"", "conf", db + "/.config/quorvin/password.key"},
  };
  for (const auto& c : cases) {
    envvar home("HOME", c.home);
    envvar xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(passwordvault::defaultkeyfile(), c.want)
        << "HOME=" << (c.home ? c.home : "(unset)") << " XDG=" << (c.xdg ? c.xdg : "(unset)");
  }
}

// The key written under a temporary home, as the client finds it there.
class keyfolder : public ::testing::Test {
 protected:
  keyfolder() : home_("HOME", home.path().c_str()), xdg_("XDG_CONFIG_HOME", nullptr) {}

  fs::path folder() const { return home.path() / ".config" / "quorvin"; }
  void makefolder(unsigned mode) {
    fs::create_directories(folder());
    ASSERT_EQ(::chmod(folder().c_str(), mode), 0);
  }
  std::string protect() const {
    return passwordvault(passwordvault::defaultkeyfile()).protect("quorvin");
  }

  tempdir home;

 private:
  envvar home_;
  envvar xdg_;
};

TEST_F(keyfolder, aplantedlinkneverreceivesthekey) {
  makefolder(0700);
  const fs::path victim = home.path() / "victim";
  const fs::path othervictim = home.path() / "othervictim";
  std::ofstream(victim) << "precious";
  std::ofstream(othervictim) << std::string(32, 'k');
  fs::create_symlink(victim, folder() / "password.key.new");
  fs::create_symlink(othervictim, folder() / "password.key");

  const std::string sealed = protect();
  EXPECT_EQ(readall(victim), "precious");
  EXPECT_EQ(readall(othervictim), std::string(32, 'k'));
  // The key is a file of its own now, private, and it opens what was sealed.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder() / "password.key")));
  EXPECT_EQ(modeof(folder() / "password.key"), 0600u);
  EXPECT_EQ(passwordvault(passwordvault::defaultkeyfile()).unprotect(sealed), "quorvin");
  // Nothing half-written is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"password.key", "password.key.new"}));
}

TEST_F(keyfolder, alooserfolderofoursismadeprivate) {
  makefolder(0755);
  protect();
  EXPECT_EQ(modeof(folder()), 0700u);
  EXPECT_EQ(modeof(folder() / "password.key"), 0600u);
}

TEST_F(keyfolder, afolderreachedthroughalinkisrefusedandnothingwritten) {
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(folder().parent_path());
  fs::create_directory_symlink(elsewhere, folder());
  EXPECT_THROW(protect(), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(keyfolder, anotherusersfolderisrefusedandnothingwritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  makefolder(0700);
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  EXPECT_THROW(protect(), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(folder()));
  EXPECT_EQ(modeof(folder()), 0700u);
}

}  // namespace
}  // namespace quorvin
