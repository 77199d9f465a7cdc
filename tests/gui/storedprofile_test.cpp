// A stored profile the client cannot use as it is never stops the client.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/appfixture.h"
#include "gui/program.h"
#include "support/registry.h"

namespace quorvin {
namespace {

namespace fs = std::filesystem;
using testing::program;
using testing::tempdir;

using testing::readall;

std::vector<std::string> filesin(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The client on the user's own profile, with a damaged or a newer version's store file:
// it says why on the console, runs on (the login window tells the user) and ends with
// 0 when asked to stop, not with 2 before any window.
TEST(storedprofile, abadstorefiledoesnotstoptheclient) {
  struct badcase {
    std::string name;
    std::function<void(const std::string&)> make;
    std::function<void(const fs::path&, const std::string&)> check;
  };
  const std::vector<badcase> cases{
      {"damaged", [](const std::string& db) { std::ofstream(db) << std::string(5000, 'x'); },
       [](const fs::path& db, const std::string& before) {
         std::vector<std::string> kept;
         for (const auto& name : filesin(db.parent_path())) {
           if (name.rfind("currentuser.db.damaged-", 0) == 0) kept.push_back(name);
         }
         ASSERT_EQ(kept.size(), 1u);
         EXPECT_EQ(readall(db.parent_path() / kept[0]), before);
         EXPECT_TRUE(opensqlitestore(db.string())->keyexists(""));
       }},
      {"newer",
       [](const std::string& db) {
         opensqlitestore(db)->createkey("Software\\zidavuz");
         sqlite3* raw = nullptr;
         sqlite3_open(db.c_str(), &raw);
         sqlite3_exec(raw, "PRAGMA journal_mode=DELETE; PRAGMA user_version=2", nullptr, nullptr,
                      nullptr);
         sqlite3_close(raw);
       },
       [](const fs::path& db, const std::string& before) {
         EXPECT_EQ(readall(db), before);
         EXPECT_EQ(filesin(db.parent_path()), std::vector<std::string>{"currentuser.db"});
       }},
  };
  for (const auto& c : cases) {
    tempdir home;
    const fs::path db = home.path() / "conf" / "quorvin" / "currentuser.db";
    fs::create_directories(db.parent_path());
    c.make(db.string());
    const std::string before = readall(db);

    program run({}, {{"HOME", home.path()},
                     {"XDG_CONFIG_HOME", home.path() / "conf"},
                     {"XDG_DATA_HOME", home.path() / "data"},
                     {"XDG_RUNTIME_DIR", home.path()}});
    const auto said = run.lineafter("quorvin: registry store", 60000);
    ASSERT_TRUE(said) << c.name << ": " << run.output();
    EXPECT_NE(said->find(db.string()), std::string::npos) << *said;
    // Still running: the stop is handled by the window's way out.
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitcode(60000), 0) << c.name << ": " << run.output();
    c.check(db, before);
  }
}

}  // namespace
}  // namespace quorvin
