#include "ppp/pppdoptions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shared/ppp/pppdfixture.h"

namespace quorvin::testing {
namespace {

namespace fs = std::filesystem;

// One value to try both as the user name and as the entry name, together with whether pppdoptions
// must refuse it.
struct hostile {
  const char* label;
  std::string value;
  bool refused;
};

// The pattern is 8 bytes, so mixed(255) builds 32 copies (256 bytes) and cuts the last copy after
// its seventh byte.
std::string mixed(std::size_t length) {
  // Every character here needs care in an options file; the result is `length` bytes.
  const std::string pattern = "\"'\\# a\xc3\xa9";
  std::string out;
  while (out.size() < length) out += pattern;
  out.resize(length);
  return out;
}

// The length limit is 255 bytes: 255 passes and 256 is refused. Empty values and control
// characters are refused too, while quotes, backslashes, spaces, hashes and non-ASCII bytes must
// survive quoting.
std::vector<hostile> hostilevalues() {
  return {
      {"plain", "alice", false},
      {"single quote", "o'brien", false},
      {"leading single quote", "'quoted'", false},
      {"double quote", "say \"hi\"", false},
      {"leading double quote", "\"x", false},
      {"backslash", "dom\\user", false},
      {"trailing backslash", "user\\", false},
      {"backslash and letter", "a\\nb\\x41\\101", false},
      {"spaces", " two  words ", false},
      {"hash", "#not a comment", false},
      {"hash inside", "a#b", false},
      {"non-ASCII", "\xe7\x94\xa8\xe6\x88\xb7 \xc3\xa9\xc2\xa0", false},
      {"255 bytes", std::string(255, 'n'), false},
      {"255 bytes of hostile characters", mixed(255), false},
      {"256 bytes", std::string(256, 'n'), true},
      {"empty", "", true},
      {"newline", "a\nb", true},
      {"carriage return", "a\rb", true},
      {"tab", "a\tb", true},
      {"DEL", "a\x7f", true},
      {"null", std::string("a\0b", 3), true},
      {"escape", "a\x1b[0m", true},
  };
}

// Runs the stand-in pppd on `text` and gives back its record.
fakerecord readbyfake(const std::string& text, const fs::path& dir, std::string password = "pw") {
  // Each call builds its own pppdfolder on the same path under dir, so repeated calls within one
  // test share that path.
  pppdfolder folder((dir / "run").string());
  const fs::path record = dir / "record";
  envvar r("FAKEPPPD_RECORD", record.c_str());
  // The password is handed to the run separately from the options text, and defaults to "pw".
  pppdrun run(fakepppd, pppdfile(folder, text), password);
  const pppdend& end = run.wait();
  // A nonzero exit is reported together with the log, but the record is still read and returned.
  EXPECT_EQ(end.exitcode, 0) << ::testing::PrintToString(run.log());
  return readrecord(record);
}

TEST(pppdoptions, HostileNamesAreRefusedOrReadBackWholeByTheFake) {
  tempdir dir;
  // A plain call gives the baseline number of words that every accepted hostile value must match.
  const auto plain = readbyfake(pppdoptions(pptpentry(true), loopbackcall()), dir.path());
  for (const hostile& h : hostilevalues()) {
    SCOPED_TRACE(h.label);
    for (const bool asuser : {true, false}) {
      // With asuser the value becomes the user name; otherwise the user stays alice and the value
      // becomes the entry name.
      const pppdcall call = asuser ? loopbackcall(h.value) : loopbackcall("alice", h.value);
      if (h.refused) {
        EXPECT_THROW(pppdoptions(pptpentry(true), call), pppderror);
        continue;
      }
      const auto r = readbyfake(pppdoptions(pptpentry(true), call), dir.path());
      // One word each, no more words than for a plain value, and the very bytes.
      EXPECT_EQ(r.all("word").size(), plain.all("word").size());
      if (asuser) {
        // A user name is written both as user and as name; an entry name is written both as
        // remotename and as ipparam.
        EXPECT_EQ(r.one("value-user"), h.value);
        EXPECT_EQ(r.one("value-name"), h.value);
      } else {
        EXPECT_EQ(r.one("value-remotename"), h.value);
        EXPECT_EQ(r.one("value-ipparam"), h.value);
      }
    }
  }
}

TEST(pppdoptions, RefusalsSayWhatIsWrong) {
  try {
    // A newline is byte 10, so the message must name both the field and "control character 10".
    pppdoptions(pptpentry(true), loopbackcall("bob\nnoauth"));
    FAIL() << "a newline was taken";
  } catch (const pppderror& e) {
    EXPECT_NE(std::string(e.what()).find("user name"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("control character 10"), std::string::npos) << e.what();
  }
  try {
    pppdoptions(pptpentry(true), loopbackcall(std::string(256, 'x')));
    FAIL() << "a long name was taken";
  } catch (const pppderror& e) {
    EXPECT_NE(std::string(e.what()).find("at most 255"), std::string::npos) << e.what();
  }
}

TEST(pppdoptions, TheServerMustBeAUnicastDottedAddress) {
  for (const char* bad :
       {"vpn.example.com", "127.0.0.1; reboot", "127.0.0.1 --bad", "1.2.3", "01.2.3.4", " 1.2.3.4",
        "0.0.0.0", "255.255.255.255", "224.0.0.5", "::1", ""}) {
    pppdcall call = loopbackcall();
    call.server = bad;
    EXPECT_THROW(pppdoptions(pptpentry(false), call), pppderror) << bad;
  }
  pppdcall call = loopbackcall();
  call.server = "203.0.113.9";
  tempdir dir;
  const auto r = readbyfake(pppdoptions(pptpentry(false), call), dir.path());
  // The server follows the pptp path in the pty command, with --nolaunchpppd after it.
  EXPECT_EQ(r.one("value-pty"), "/usr/sbin/pptp 203.0.113.9 --nolaunchpppd");
}

TEST(pppdoptions, OnlyPptpEntriesAndPlainProgramPaths) {
  rasentry l2tp = pptpentry(false);
  l2tp.VpnStrategy = vpnL2tpOnly;
  // This function takes only PPTP entries; an L2TP entry throws here even with an otherwise valid
  // call.
  EXPECT_THROW(pppdoptions(l2tp, loopbackcall()), pppderror);
  for (const char* bad :
       {"pptp", "/usr/sbin/pptp x", "/usr/sbin/pptp;id", "/usr/$(id)/pptp", "/usr/../tmp/pptp"}) {
    pppdcall call = loopbackcall();
    call.pptp = bad;
    EXPECT_THROW(pppdoptions(pptpentry(false), call), pppderror) << bad;
  }
}

TEST(pppdoptions, TheLinkScriptsAndTheirWordAreReadAsGiven) {
  pppdcall call = loopbackcall();
  call.ipupscript = "/usr/lib/quorvin/quorvin-ppp-up";
  call.ipdownscript = "/usr/lib/quorvin/quorvin-ppp-down";
  // The ipparam holds spaces, quotes and a hash, and must still come back as one unchanged word.
  call.ipparam = "0123456789abcdef0123456789abcdef:/run/a \"b\" #c/helper.sock";
  tempdir dir;
  const auto r = readbyfake(pppdoptions(pptpentry(true), call), dir.path());
  EXPECT_EQ(r.one("value-ip-up-script"), call.ipupscript);
  EXPECT_EQ(r.one("value-ip-down-script"), call.ipdownscript);
  EXPECT_EQ(r.one("value-ipparam"), call.ipparam);
  EXPECT_EQ(r.one("value-remotename"), call.entryname);

  struct bad {
    const char* name;
    std::string up, down, ipparam;
  };
  // The up and down scripts come only as a pair of absolute paths without arguments, and ipparam
  // may not hold a line break.
  for (const bad& b :
       {bad{"up alone", "/usr/bin/up", "", ""}, bad{"down alone", "", "/usr/bin/down", ""},
        bad{"a relative path", "up", "/usr/bin/down", ""},
        bad{"a command line", "/usr/bin/up --now", "/usr/bin/down", ""},
        bad{"a line break in the word", "/usr/bin/up", "/usr/bin/down", "a\nb"}}) {
    pppdcall c = loopbackcall();
    c.ipupscript = b.up;
    c.ipdownscript = b.down;
    c.ipparam = b.ipparam;
    EXPECT_THROW(pppdoptions(pptpentry(true), c), pppderror) << b.name;
  }
}

TEST(pppdoptions, NumbersAreCheckedIntegers) {
  struct bad {
    // A pointer to member lets one loop set a different int field of pppdcall in each row.
    int pppdcall::*field;
    int value;
  };
  // Refused: a zero echo interval, a negative failure count, descriptor 2 for the password,
  // descriptor 1024 for the log, and a log descriptor equal to the password descriptor.
  for (const bad b : {bad{&pppdcall::echointerval, 0}, bad{&pppdcall::echofailure, -1},
                      bad{&pppdcall::passwordfd, 2}, bad{&pppdcall::logfd, 1024},
                      bad{&pppdcall::logfd, pppdpasswordfd}}) {
    pppdcall call = loopbackcall();
    call.*(b.field) = b.value;
    EXPECT_THROW(pppdoptions(pptpentry(false), call), pppderror) << b.value;
  }
  pppdcall call = loopbackcall();
  call.echointerval = 7;
  call.echofailure = 3;
  tempdir dir;
  const auto r = readbyfake(pppdoptions(pptpentry(false), call), dir.path());
  EXPECT_EQ(r.one("value-lcp-echo-interval"), "7");
  EXPECT_EQ(r.one("value-lcp-echo-failure"), "3");
  EXPECT_EQ(r.one("value-passwordfd"), std::to_string(pppdpasswordfd));
  EXPECT_EQ(r.one("value-logfd"), std::to_string(pppdlogfd));
}

// The option words the fake read, without their values.
std::vector<std::string> flags(const fakerecord& r) {
  std::vector<std::string> out;
  const auto words = r.all("word");
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "pty" || w == "name" || w == "user" || w == "remotename" || w == "ipparam" ||
        w == "ip-up-script" || w == "ip-down-script" || w == "plugin" || w == "passwordfd" ||
        w == "logfd" || w == "lcp-echo-interval" || w == "lcp-echo-failure") {
      ++i;
      continue;
    }
    out.push_back(w);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(pppdoptions, EntryFlagsChooseRouteEncryptionAndAuthentication) {
  // local turns off the remote default gateway and compression; bare is the pppd default with only
  // the PPTP strategy set; encryptedpw adds only requireencryptedpw.
  rasentry local = pptpentry(false);
  local.set(raseo::remotedefaultgateway, false);
  local.set(raseo::ipheadercompression | raseo::swcompression, false);
  rasentry bare = rasentry::pppdefault();
  bare.VpnStrategy = vpnPptpOnly;
  rasentry encryptedpw = bare;
  encryptedpw.set(raseo::requireencryptedpw, true);

  struct row {
    const char* label;
    rasentry entry;
    std::vector<std::string> flags;
  };
  // Rows without software compression gain nobsdcomp and nodeflate; local also gains novj and
  // swaps the two default-route options for nodefaultroute.
  const std::vector<row> rows = {
      {"128-bit: MS-CHAPv2 only, MPPE required",
       pptpentry(true),
       {"defaultroute", "hide-password", "noauth", "nodetach", "noipdefault", "refuse-chap",
        "refuse-eap", "refuse-mschap", "refuse-pap", "replacedefaultroute", "require-mppe-128"}},
      {"ordinary: every protocol the entry names, encryption optional",
       pptpentry(false),
       {"defaultroute", "hide-password", "noauth", "nodetach", "noipdefault", "refuse-eap",
        "replacedefaultroute"}},
      {"no remote gateway, no compression",
       local,
       {"hide-password", "noauth", "nobsdcomp", "nodeflate", "nodefaultroute", "nodetach",
        "noipdefault", "novj", "refuse-eap"}},
      {"no protocol named: any",
       bare,
       {"defaultroute", "hide-password", "noauth", "nobsdcomp", "nodeflate", "nodetach",
        "noipdefault", "refuse-eap", "replacedefaultroute"}},
      {"no protocol named, encrypted passwords: no PAP",
       encryptedpw,
       {"defaultroute", "hide-password", "noauth", "nobsdcomp", "nodeflate", "nodetach",
        "noipdefault", "refuse-eap", "refuse-pap", "replacedefaultroute"}},
  };
  tempdir dir;
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    const auto record = readbyfake(pppdoptions(r.entry, loopbackcall()), dir.path());
    std::vector<std::string> expected = r.flags;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(flags(record), expected);
    // Every row, whatever its flags, loads the passwordfd.so plugin.
    EXPECT_EQ(record.one("value-plugin"), "passwordfd.so");
  }
}

TEST(pppdoptions, RoutesByPolicyMeanNoDefaultRouteThePeersServersAndOptionsByVersion) {
  struct row {
    int version;
    bool resolvconf;  // whether "noresolvconf" is written
  };
  // noresolvconf is expected only from 20501 up; version 0 is treated like the older versions.
  for (const row& r : std::vector<row>{{0, false}, {20409, false}, {20500, false},
                                       {20501, true}, {20503, true}}) {
    SCOPED_TRACE(r.version);
    pppdcall call = loopbackcall();
    call.routesbypolicy = true;
    call.pppdversion = r.version;
    // Whatever the entry asks, the tunnel's default route is not pppd's to write.
    const std::string text = pppdoptions(pptpentry(true), call);
    // Matches a whole line, either at the start or after a newline, so "defaultroute" does not
    // match inside "nodefaultroute" or "replacedefaultroute".
    const auto has = [&](const std::string& line) {
      return text.find("\n" + line + "\n") != std::string::npos ||
             text.rfind(line + "\n", 0) == 0;
    };
    EXPECT_TRUE(has("nodefaultroute"));
    EXPECT_FALSE(has("defaultroute"));
    EXPECT_FALSE(has("replacedefaultroute"));
    EXPECT_TRUE(has("usepeerdns"));
    EXPECT_EQ(has("noresolvconf"), r.resolvconf);
    // pptp's own host route to the server would sit in the main table after the dial.
    EXPECT_NE(text.find(" --nolaunchpppd --nohostroute"), std::string::npos) << text;
  }
  // pppd 2.4 refuses an option it does not know: the stand-in, as strict, takes these.
  pppdcall call = loopbackcall();
  call.routesbypolicy = true;
  call.pppdversion = 20409;
  tempdir dir;
  const auto record = readbyfake(pppdoptions(pptpentry(true), call), dir.path());
  const auto seen = flags(record);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "usepeerdns"), seen.end());
}

TEST(pppdoptions, PppdsVersionIsReadFromWhatItPrints) {
  struct row {
    const char* text;
    std::optional<int> version;
  };
  // Versions read as major*10000 + minor*100 + patch: 2.4.9 gives 20409, and a missing patch or an
  // -rc suffix gives patch 0. A patch of 100 does not fit two digits and gives nullopt.
  for (const row& r : std::vector<row>{{"pppd version 2.4.9\n", 20409},
                                       {"pppd version 2.5.2\n", 20502},
                                       {"pppd version 2.5.0-rc1\n", 20500},
                                       {"pppd version 2.5\n", 20500},
                                       {"pppd version 2.\n", std::nullopt},
                                       {"pppd version x.y\n", std::nullopt},
                                       {"pppd version 2.4.100\n", std::nullopt},
                                       {"", std::nullopt},
                                       {"usage: pppd [ options ]\n", std::nullopt}}) {
    EXPECT_EQ(pppdversionof(r.text), r.version) << r.text;
  }
}

TEST(pppdfolder, IsMadePrivateAndRefusesLinksAndOpenFolders) {
  tempdir dir;
  const fs::path made = dir.path() / "run";
  {
    pppdfolder folder(made.string());
    struct stat st {};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The constructor creates the missing folder with mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  fs::create_directory(dir.path() / "elsewhere");
  ::chmod((dir.path() / "elsewhere").c_str(), 0700);
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "link");
  // Refused: a symlink even to a 0700 folder, a 0755 folder, a plain file and a relative path.
  EXPECT_THROW(pppdfolder((dir.path() / "link").string()), pppderror);
  fs::create_directory(dir.path() / "open");
  ::chmod((dir.path() / "open").c_str(), 0755);
  EXPECT_THROW(pppdfolder((dir.path() / "open").string()), pppderror);
  std::ofstream(dir.path() / "plainfile") << "x";
  EXPECT_THROW(pppdfolder((dir.path() / "plainfile").string()), pppderror);
  EXPECT_THROW(pppdfolder("relative/run"), pppderror);
}

TEST(pppdfile, IsPrivateHoldsTheTextAndGoesWithItsOwner) {
  tempdir dir;
  pppdfolder folder((dir.path() / "run").string());
  // With umask 0 during creation, the 0600 seen below must come from pppdfile setting the mode
  // itself.
  const mode_t old = ::umask(0);
  std::string path;
  {
    pppdfile file(folder, "noauth\n");
    ::umask(old);
    path = file.path();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readall(path), "noauth\n");
    // After the move the source is empty and the file still exists; only the moved-to object
    // removes it, at the end of the scope.
    pppdfile moved = std::move(file);
    EXPECT_TRUE(file.empty());
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace quorvin::testing
