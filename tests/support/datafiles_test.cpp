#include "support/datafiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace quorvin {
namespace {

namespace fs = std::filesystem;

// A folder with a source tree, a build tree, a relocated install and the configured
// prefix; `make` puts the shipped file in the places a case names.
class datafiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvin-data-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    top = pattern;
  }
  void TearDown() override { fs::remove_all(top); }

  std::string make(const std::string& relative) {
    const fs::path file = top / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "[x]\n";
    return file.string();
  }
  shippedplaces places(const std::string& program) const {
    return {(top / program).string(), (top / "usr/share/quorvin").string(),
            (top / "build").string(), (top / "src").string()};
  }

  fs::path top;
};

TEST_F(datafiles, eachrunfindsthecopyofitsplace) {
  struct row {
    const char* program;
    std::vector<const char*> present;
    const char* expected;
  };
  const row rows[] = {
      // The build tree runs with the source tree's copy, whatever is installed.
      {"build/bin/quorvin",
       {"src/config/quorvin.ini", "usr/share/quorvin/quorvin.ini", "build/share/quorvin/quorvin.ini"},
       "src/config/quorvin.ini"},
      {"build/tools/x/quorvin", {"src/config/quorvin.ini"}, "src/config/quorvin.ini"},
      // An install moved elsewhere takes its own copy before the configured prefix's.
      {"opt/q/bin/quorvin",
       {"src/config/quorvin.ini", "opt/q/share/quorvin/quorvin.ini", "usr/share/quorvin/quorvin.ini"},
       "opt/q/share/quorvin/quorvin.ini"},
      // Without a copy beside it, the configured prefix's.
      {"opt/q/bin/quorvin", {"src/config/quorvin.ini", "usr/share/quorvin/quorvin.ini"},
       "usr/share/quorvin/quorvin.ini"},
      // A folder whose name only starts like the build tree's is not inside it.
      {"build-old/bin/quorvin", {"src/config/quorvin.ini", "usr/share/quorvin/quorvin.ini"},
       "usr/share/quorvin/quorvin.ini"},
      // Outside the build tree the source tree is never used: the installed place is
      // named, so the reader's error points at it.
      {"opt/q/bin/quorvin", {"src/config/quorvin.ini"}, "opt/q/share/quorvin/quorvin.ini"},
      // A build tree whose source copy is gone falls back to what is installed.
      {"build/bin/quorvin", {"usr/share/quorvin/quorvin.ini"}, "usr/share/quorvin/quorvin.ini"},
  };
  for (const row& r : rows) {
    fs::remove_all(top);
    fs::create_directories(top);
    for (const char* p : r.present) make(p);
    EXPECT_EQ(shippedfile("quorvin.ini", places(r.program)), (top / r.expected).string())
        << r.program;
  }
}

TEST_F(datafiles, afolderofthefilesnameisnotthefile) {
  fs::create_directories(top / "opt/q/share/quorvin/quorvin.ini");
  make("usr/share/quorvin/quorvin.ini");
  EXPECT_EQ(shippedfile("quorvin.ini", places("opt/q/bin/quorvin")),
            (top / "usr/share/quorvin/quorvin.ini").string());
}

TEST_F(datafiles, withoutaprogrampathonlytheconfiguredprefixisasked) {
  make("src/config/quorvin.ini");
  shippedplaces p = places("");
  p.program.clear();
  EXPECT_EQ(shippedfile("quorvin.ini", p), (top / "usr/share/quorvin/quorvin.ini").string());
}

TEST(datafilesofthisrun, thetestsrunfromthebuildtreewiththesourcecopies) {
  const shippedplaces own = ownplaces();
  EXPECT_EQ(fs::path(own.program).filename(), "quorvin-tests");
  const char* source = std::getenv("QUORVIN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(fs::equivalent(shippedfile("demo-seed.ini"), fs::path(source) / "config/demo-seed.ini"));
  EXPECT_TRUE(fs::equivalent(shippedfile("quorvin.ini"), fs::path(source) / "config/quorvin.ini"));
}

}  // namespace
}  // namespace quorvin
