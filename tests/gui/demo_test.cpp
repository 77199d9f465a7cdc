// The demo's profile: private to each run, its password sealed, gone when the run ends.
#include "gui/demo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/passwordvault.h"
#include "common/appfixture.h"
#include "gui/program.h"
#include "standin/servicesim.h"
#include "support/config.h"
#include "support/registry.h"

namespace quorvin {
namespace {

namespace fs = std::filesystem;
using testing::envvar;
using testing::program;
using testing::tempdir;

constexpr const char* settingskey = "Software\\zidavuz";

using testing::readall;

std::vector<std::string> demoprofiles(const fs::path& base) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(base)) {
    if (e.path().filename().string().rfind("quorvin-demo", 0) == 0) found.push_back(e.path());
  }
  return found;
}

TEST(demo, everyrunhasafreshprivateprofilewiththeaccountremembered) {
  tempdir runtime;
  envvar xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  const buildconfig cfg = loadconfig(defaultconfigpath());
  {
    demo first = startdemo(cfg);
    // What one run leaves in its stores (a machine already prepared, say) ...
    {
      auto lm = opensqlitestore(first.localmachine);
      lm->createkey("SYSTEM\\prepared");
    }
    demo second = startdemo(cfg);
    ASSERT_NE(first.profile, second.profile);
    // ... is not there for the next.
    EXPECT_FALSE(opensqlitestore(second.localmachine)->keyexists("SYSTEM\\prepared"));

    for (const demo* d : {&first, &second}) {
      EXPECT_EQ(fs::path(d->profile).parent_path(), runtime.path());
      struct stat st {};
      ASSERT_EQ(::lstat(d->profile.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(st.st_uid, ::geteuid());
      // The demo account is remembered, its password sealed like any other.
      auto store = opensqlitestore(d->currentuser);
      EXPECT_EQ(store->read(settingskey, "savepassword"), std::optional<regvalue>(1u));
      EXPECT_EQ(store->read(settingskey, "username"), std::optional<regvalue>("demo"));
      const auto sealed = store->read(settingskey, "password");
      ASSERT_TRUE(sealed && std::holds_alternative<std::string>(*sealed));
      EXPECT_EQ(passwordvault(d->keyfile).unprotect(std::get<std::string>(*sealed)), "quorvin");
      store->close();
      for (const char* suffix : {"", "-wal"}) {
        EXPECT_EQ(readall(d->currentuser + suffix).find("quorvin"), std::string::npos)
            << d->currentuser + suffix;
      }
    }
    // Handing the demo on does not take its profile away.
    std::optional<demo> kept;
    {
      demo handed = std::move(first);
      kept.emplace(std::move(handed));
    }
    EXPECT_TRUE(fs::exists(kept->currentuser));
  }
  EXPECT_TRUE(demoprofiles(runtime.path()).empty());
}

// Generous bounds: a loaded machine starts the demo in seconds.
constexpr int startms = 60000;
constexpr int endms = 60000;
constexpr int tourms = 300000;

// Every way a demo run ends takes its profile with it.
TEST(demoprogram, everywayoutremovestheprofile) {
  struct waycase {
    std::string name;
    std::vector<std::string> args;
    int signal;
  };
  const std::vector<waycase> cases{
      {"SIGTERM at the login window", {"--demo"}, SIGTERM},
      {"SIGINT at the login window", {"--demo"}, SIGINT},
      {"signed in, then the main window is up", {"--demo", "--quit-at", "main"}, 0},
  };
  for (const auto& c : cases) {
    tempdir runtime;
    program run(c.args, {{"XDG_RUNTIME_DIR", runtime.path()}});
    const auto profile = run.lineafter("profile in ", startms);
    ASSERT_TRUE(profile) << c.name;
    EXPECT_EQ(fs::path(*profile).parent_path(), runtime.path()) << c.name;
    if (c.signal != 0) run.signal(c.signal);
    EXPECT_EQ(run.exitcode(endms), 0) << c.name;
    EXPECT_FALSE(fs::exists(*profile)) << c.name;
    EXPECT_TRUE(demoprofiles(runtime.path()).empty()) << c.name;
  }
}

// A tour run beside a demo that is running works in a profile of its own and leaves the
// running demo's stores as they were.
TEST(demoprogram, atourbesidearunningdemoleavesitsstoresalone) {
  tempdir runtime;
  program running({"--demo"}, {{"XDG_RUNTIME_DIR", runtime.path()}});
  const auto profile = running.lineafter("profile in ", startms);
  ASSERT_TRUE(profile);

  program tour({"--demo", "--tour"}, {{"XDG_RUNTIME_DIR", runtime.path()}});
  const auto tourprofile = tour.lineafter("profile in ", startms);
  ASSERT_TRUE(tourprofile);
  EXPECT_NE(*tourprofile, *profile);
  EXPECT_EQ(tour.exitcode(tourms), 0);
  EXPECT_FALSE(fs::exists(*tourprofile));

  ASSERT_TRUE(fs::exists(fs::path(*profile) / "currentuser.db"));
  EXPECT_EQ(opensqlitestore(*profile + "/currentuser.db")->read(settingskey, "username"),
            std::optional<regvalue>("demo"));
  running.signal(SIGTERM);
  EXPECT_EQ(running.exitcode(endms), 0);
  EXPECT_TRUE(demoprofiles(runtime.path()).empty());
}

}  // namespace
}  // namespace quorvin
