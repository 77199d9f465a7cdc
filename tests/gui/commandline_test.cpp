/*
 * Checks the command-line parser against tables. Accepted lists are compared field by field with a
 * default commandline plus each row's changes. Refused lists are checked by the reason in the
 * thrown error. A few rules are spelt out directly: the demo's platform, the hotkey source, the
 * helper socket and the usage text.
 */
#include "gui/commandline.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvin {
namespace {

TEST(commandline, acceptedlines) {
  struct caseof {
    std::vector<std::string> args;
    std::function<void(commandline&)> want;  // changes from the defaults
  };
  const caseof table[] = {
      {{}, [](commandline&) {}},
      {{"--help"}, [](commandline& c) { c.help = true; }},
      {{"-h"}, [](commandline& c) { c.help = true; }},
      {{"--version"}, [](commandline& c) { c.version = true; }},
      {{"--config", "/etc/q.ini"}, [](commandline& c) { c.config = "/etc/q.ini"; }},
      {{"--config=/etc/q.ini"}, [](commandline& c) { c.config = "/etc/q.ini"; }},
      {{"--platform", "linux"}, [](commandline&) {}},
      {{"--platform=sim"}, [](commandline& c) { c.platform = "sim"; }},
      // A demo gets the simulated machine unless it asks for the real one.
      {{"--demo"},
       [](commandline& c) {
         // --demo alone switches the platform to sim; the next two rows show that an explicit
         // --platform linux keeps linux in either order.
         c.demo = true;
         c.platform = "sim";
       }},
      {{"--demo", "--platform", "linux"}, [](commandline& c) { c.demo = true; }},
      {{"--platform=linux", "--demo"}, [](commandline& c) { c.demo = true; }},
      {{"--tour", "--demo"},
       [](commandline& c) {
         // --tour is accepted only beside --demo, which still brings sim.
         c.demo = true;
         c.tour = true;
         c.platform = "sim";
       }},
      {{"--demo", "--config", "a b.ini", "--platform", "sim"},
       [](commandline& c) {
         c.config = "a b.ini";
         c.demo = true;
         c.platform = "sim";
       }},
      {{"--demo", "--seed", "big seed.ini"},
       [](commandline& c) {
         c.demo = true;
         c.platform = "sim";
         c.seed = "big seed.ini";
       }},
      {{"--seed=/tmp/s.ini", "--demo"},
       [](commandline& c) {
         c.demo = true;
         c.platform = "sim";
         c.seed = "/tmp/s.ini";
       }},
      {{"--config", "q.ini", "--quit-at", "login"},
       [](commandline& c) {
         c.config = "q.ini";
         c.quitat = "login";
       }},
  };
  // want starts as a default commandline and the row's lambda applies its changes, so every field
  // a row leaves alone must keep its default in got.
  for (const auto& c : table) {
    const commandline got = parsecommandline(c.args);
    commandline want;
    c.want(want);
    // The argument list is printed with each failed expectation so the failing row can be told
    // apart.
    const std::string line = ::testing::PrintToString(c.args);
    EXPECT_EQ(got.help, want.help) << line;
    EXPECT_EQ(got.version, want.version) << line;
    EXPECT_EQ(got.config, want.config) << line;
    EXPECT_EQ(got.platform, want.platform) << line;
    EXPECT_EQ(got.demo, want.demo) << line;
    EXPECT_EQ(got.tour, want.tour) << line;
    EXPECT_EQ(got.quitat, want.quitat) << line;
    EXPECT_EQ(got.seed, want.seed) << line;
  }
}

// What a plain run gets, spelt out rather than taken from the defaults above.
TEST(commandline, thehelpersocketisanabsolutepathorthehelpersown) {
  // An empty helper socket is the default; the refused table shows that a relative path or an
  // empty value is rejected.
  EXPECT_EQ(parsecommandline({}).helpersocket, "");
  EXPECT_EQ(parsecommandline({"--helper-socket", "/tmp/h.sock"}).helpersocket, "/tmp/h.sock");
}

TEST(commandline, aplainrungetsthismachineandademothesimulatedone) {
  // Only --demo moves the platform to sim, and --platform linux after it wins.
  EXPECT_EQ(parsecommandline({}).platform, "linux");
  EXPECT_EQ(parsecommandline({"--demo"}).platform, "sim");
  EXPECT_EQ(parsecommandline({"--demo", "--platform", "linux"}).platform, "linux");
  const std::string help = usage();
  // The usage text must name the same default platform the parser uses.
  EXPECT_NE(help.find("default: linux"), std::string::npos) << help;
}

// A person trying the demo presses real keys; the tour presses the simulated desktop's.
TEST(commandline, thedemohearsthedesktopskeyboardandthetourthesimulatedone) {
  // desktophotkeys is true only for --demo rows without --tour, whatever --platform or --quit-at
  // say.
  const std::pair<std::vector<std::string>, bool> table[] = {
      {{}, false},
      {{"--platform", "sim"}, false},
      {{"--demo"}, true},
      {{"--demo", "--quit-at", "main"}, true},
      {{"--demo", "--platform", "linux"}, true},
      {{"--demo", "--tour"}, false},
  };
  for (const auto& [args, desktop] : table) {
    EXPECT_EQ(parsecommandline(args).desktophotkeys, desktop) << ::testing::PrintToString(args);
  }
}

TEST(commandline, refusedlinessaywhy) {
  struct caseof {
    std::vector<std::string> args;
    std::string reason;
  };
  const caseof table[] = {
      {{"--config"}, "--config needs a value"},
      {{"--config="}, "--config needs a file name"},
      {{"--platform", "windows"}, "--platform must be sim or linux"},
      {{"--platform"}, "--platform needs a value"},
      {{"--tour"}, "--tour needs --demo"},
      {{"--demo=1"}, "--demo takes no value"},
      {{"--verbose"}, "unknown argument \"--verbose\""},
      {{"config.ini"}, "unknown argument \"config.ini\""},
      {{"--helper-socket", "helper.sock"}, "--helper-socket needs an absolute path"},
      {{"--helper-socket="}, "--helper-socket needs an absolute path"},
      {{"--seed", "s.ini"}, "--seed needs --demo"},
      {{"--demo", "--seed="}, "--seed needs a file name"},
      {{"--demo", "--seed"}, "--seed needs a value"},
  };
  for (const auto& c : table) {
    // parsecommandline must throw here; reaching ADD_FAILURE means the line was accepted.
    try {
      parsecommandline(c.args);
      ADD_FAILURE() << ::testing::PrintToString(c.args) << " was accepted";
    } catch (const commandlineerror& e) {
      // Only the reason must appear in the message, so the wording around it may change.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(commandline, usagenameseveryoption) {
  const std::string text = usage();
  for (const char* option : {"--config", "--platform", "--helper-socket", "--demo", "--seed",
                             "--tour", "--version", "--help"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  // The version string is compared exactly, so changing it means changing this test.
  EXPECT_STREQ(versiontext, "QuorvinVPN 12.5");
}

}  // namespace
}  // namespace quorvin
