/*
 * Exercises pppdrun, which starts a pppd program from an options file and a password, then waits
 * for it or hangs it up and turns its exit status and log into a dial-up error code. Most tests
 * run the program at fakepppd, steered per run by FAKEPPPD_ environment variables. Each test makes
 * a pppdfolder in a tempdir and builds a pppdfile from pppdoptions. Constructing pppdrun consumes
 * the password string, and wait() or hangup() yields a pppdend that errorcode() and log() are read
 * after. The realpppdparser fixture instead runs the installed pppd in dryrun to prove every
 * generated option parses as one exact word.
 */
#include "helper/pppdrun.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/ppp/pppdfixture.h"

namespace quorvin::testing {
namespace {

namespace fs = std::filesystem;

// Puts a newline after every line, so failure messages show the log as pppd wrote it and find()
// can search across lines; no lines give an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// One row of the table: the status the program exits with, the text it writes to its log
// descriptor, and the dial-up code errorcode() must then give.
struct scenario {
  const char* label;
  int exit;
  std::string log;  // lines for the log descriptor, "\n" between them
  int code;
};

// pppd's ends through the stand-in, and the dial-up layer's code for each.
TEST(pppdrun, ExitStatusAndLogGiveTheDialupCode) {
  // Log text that marks a run as having been up. Exit 16 with "Modem hangup" alone gives 800, but
  // with this text first it gives 619.
  const std::string up = "Connect: ppp0 <--> /dev/pts/3\nlocal  IP address 10.8.0.2\n";
  // For some statuses the code hangs on the log. Under 16, MS-CHAP text gives 691, MPPE text 742
  // and lost echoes 629; otherwise it is 619 if up and 800 if not. An MPPE line after the link
  // came up still gives 619, so the order of lines counts.
  const std::vector<scenario> table = {
      {"we failed to authenticate", 19, "", 691},
      {"MS-CHAP refused, then the peer hung up", 16,
       "MS-CHAP authentication failed: E=691 Authentication failure", 691},
      {"CHAP refused", 16, "CHAP authentication failed", 691},
      {"PAP refused", 10, "PAP authentication failed", 691},
      {"connect script failed", 8, "", 800},
      {"pty program failed", 9, "", 800},
      {"MPPE refused, negotiation failed", 10, "MPPE required but peer negotiation failed", 742},
      {"MPPE refused, then hung up", 16, "MPPE required but peer negotiation failed", 742},
      {"MPPE without MS-CHAP", 10, "MPPE required, but MS-CHAP[v2] auth not performed.", 742},
      {"negotiation failed otherwise", 10, "LCP: timeout sending Config-Requests", 734},
      {"echo lost", 15, up + "No response to 6 echo-requests", 629},
      {"echo lost, reported as a hang-up", 16, up + "No response to 6 echo-requests", 629},
      {"hung up before the link was up", 16, "Modem hangup", 800},
      {"hung up after the link was up", 16, up + "Modem hangup", 619},
      {"told to end before up", 5, "Terminating on signal 15", 800},
      {"told to end after up", 5, up + "Terminating on signal 15", 619},
      {"peer ended a link that was up", 0, up, 619},
      {"ended without a link", 0, "", 800},
      {"a late MPPE line after up is a lost link", 16,
       up + "MPPE required but peer negotiation failed", 619},
      {"idle", 12, up, 619},
      {"connect time", 13, up, 619},
      {"traffic limit", 20, up, 619},
      {"peer did not authenticate itself", 11, "", 930},
      {"loopback", 17, "", 737},
      {"fatal error", 1, "", 633},
      {"options refused", 2, "", 633},
      {"not root", 3, "", 633},
      {"no kernel PPP", 4, "", 633},
      {"lock failed", 6, "", 633},
      {"open failed", 7, "", 633},
      {"init script failed", 18, "", 633},
      {"callback", 14, "", 800},
      {"caller number refused", 21, "", 800},
      {"unknown status", 99, "", 800},
  };
  tempdir dir;
  pppdfolder folder((dir.path() / "run").string());
  const std::string options = pppdoptions(pptpentry(true), loopbackcall());
  // Each row sets FAKEPPPD_EXIT and FAKEPPPD_LOG through envvar objects that live only for this
  // iteration, and runs a pppdrun of its own.
  for (const scenario& s : table) {
    SCOPED_TRACE(s.label);
    envvar code("FAKEPPPD_EXIT", std::to_string(s.exit).c_str());
    envvar log("FAKEPPPD_LOG", s.log.c_str());
    std::string password = "pw";
    // The password goes in as a modifiable string because the run consumes it.
    pppdrun run(fakepppd, pppdfile(folder, options), password);
    // The pppdend is a reference into run, so it is read only while run lives.
    const pppdend& end = run.wait();
    EXPECT_EQ(end.exitcode, s.exit);
    EXPECT_EQ(run.errorcode(), s.code) << joined(run.log());
  }
}

// Although FAKEPPPD_EXIT is 16, the hang-up ends the run with 5. markup() alone is what makes
// wasup true, so the code is 619 instead of 800.
TEST(pppdrun, AnIpUpReportCountsAsUp) {
  tempdir dir;
  pppdfolder folder((dir.path() / "run").string());
  envvar code("FAKEPPPD_EXIT", "16");
  envvar hang("FAKEPPPD_HANG", "1");
  std::string password = "pw";
  pppdrun run(fakepppd, pppdfile(folder, pppdoptions(pptpentry(true), loopbackcall())), password);
  untilwaiting(run);
  run.markup();
  const pppdend& end = run.hangup();
  EXPECT_EQ(end.exitcode, 5);
  EXPECT_TRUE(end.wasup);
  EXPECT_EQ(run.errorcode(), 619);
}

// The secret holds a blank, both quotes, a hash and a backslash, so any quoting or escaping of it
// in a file, argument or log would still show its text.
TEST(pppdrun, ThePasswordIsInNoCommandLineFileOrLog) {
  const std::string secret = "Pa55 'w\"o#rd\\";
  tempdir dir;
  pppdfolder folder((dir.path() / "run").string());
  const fs::path record = dir.path() / "record";
  envvar r("FAKEPPPD_RECORD", record.c_str());
  envvar hang("FAKEPPPD_HANG", "1");
  envvar log("FAKEPPPD_LOG", "local  IP address 10.8.0.2");
  std::string password = secret;
  pppdrun run(fakepppd, pppdfile(folder, pppdoptions(pptpentry(true), loopbackcall())), password);
  // The constructor has already emptied the caller's copy.
  EXPECT_TRUE(password.empty());
  untilwaiting(run);

  // While it runs: its command line and its options file.
  const std::string cmdline = readall("/proc/" + std::to_string(run.pid()) + "/cmdline");
  // The command line names only the options file.
  EXPECT_NE(cmdline.find("file"), std::string::npos);
  EXPECT_EQ(cmdline.find(secret), std::string::npos);
  const std::string options = readall(run.optionspath());
  // The options file only points pppd at a descriptor; the password itself never appears in it.
  EXPECT_NE(options.find("passwordfd"), std::string::npos);
  EXPECT_EQ(options.find(secret), std::string::npos);

  run.hangup();
  const fakerecord got = readrecord(record);
  // The record shows that the program received the password whole, through that descriptor.
  EXPECT_EQ(got.one("password"), secret);
  for (const auto& kind : {"argv", "word"})
    for (const auto& v : got.all(kind)) EXPECT_EQ(v.find(secret), std::string::npos) << v;
  const std::string logged = joined(run.log());
  EXPECT_NE(logged.find("word passwordfd"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(secret), std::string::npos);
  // Even a fragment of the secret must be absent from the log.
  EXPECT_EQ(logged.find("Pa55"), std::string::npos);
}

// The limits: 255 bytes are accepted and 256 are refused, as are an empty password and one holding
// a NUL byte. Every byte value otherwise arrives unchanged.
TEST(pppdrun, HostilePasswordsArriveWholeOrAreRefused) {
  struct row {
    const char* label;
    std::string secret;
    bool refused;
  };
  std::string mixed;
  while (mixed.size() < 255) mixed += "\"'\\# \n\t\x7f\xc3\xa9";
  mixed.resize(255);
  const std::vector<row> rows = {
      {"quotes, backslash, hash, blanks", "a'b\"c\\d#e f", false},
      {"newline, tab, DEL", "line\none\ttab\x7f", false},
      {"non-ASCII", "\xe5\xaf\x86\xe7\xa0\x81", false},
      {"255 bytes", mixed, false},
      {"256 bytes", std::string(256, 'p'), true},
      {"empty", "", true},
      {"null byte", std::string("ab\0cd", 5), true},
  };
  tempdir dir;
  pppdfolder folder((dir.path() / "run").string());
  const fs::path record = dir.path() / "record";
  envvar r("FAKEPPPD_RECORD", record.c_str());
  for (const row& w : rows) {
    SCOPED_TRACE(w.label);
    std::string password = w.secret;
    // A fresh options file per row, moved into the run that then owns it.
    pppdfile file(folder, pppdoptions(pptpentry(true), loopbackcall()));
    if (w.refused) {
      // A refusal throws pppderror from the constructor and still leaves the caller's password
      // empty.
      EXPECT_THROW(pppdrun(fakepppd, std::move(file), password), pppderror);
      EXPECT_TRUE(password.empty());
      continue;
    }
    pppdrun run(fakepppd, std::move(file), password);
    EXPECT_EQ(run.wait().exitcode, 0);
    // An accepted password must reach the program byte for byte.
    EXPECT_EQ(readrecord(record).one("password"), w.secret);
  }
}

// The program ignores SIGTERM, so hangup() has to end it with SIGKILL. That is recorded in killed
// and signal. The link never came up, so the code is 800, and the options file is removed all the
// same.
TEST(pppdrun, HangUpKillsAPppdThatIgnoresTheRequest) {
  tempdir dir;
  pppdfolder folder((dir.path() / "run").string());
  envvar hang("FAKEPPPD_HANG", "1");
  envvar ignore("FAKEPPPD_IGNORETERM", "1");
  std::string password = "pw";
  pppdrun run(fakepppd, pppdfile(folder, pppdoptions(pptpentry(true), loopbackcall())), password);
  const std::string options = run.optionspath();
  untilwaiting(run);
  EXPECT_TRUE(run.running());
  const pppdend& end = run.hangup();
  EXPECT_FALSE(run.running());
  EXPECT_TRUE(end.killed);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_EQ(run.errorcode(), 800);
  EXPECT_FALSE(fs::exists(options));
}

// A program that heeds the request exits with 5 by itself, and no signal is recorded.
TEST(pppdrun, HangUpLetsAPppdThatHeedsItEndByItself) {
  tempdir dir;
  pppdfolder folder((dir.path() / "run").string());
  envvar hang("FAKEPPPD_HANG", "1");
  std::string password = "pw";
  pppdrun run(fakepppd, pppdfile(folder, pppdoptions(pptpentry(true), loopbackcall())), password);
  untilwaiting(run);
  const pppdend& end = run.hangup();
  EXPECT_FALSE(end.killed);
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.exitcode, 5);
}

// The options file exists from construction onward. It is removed when pppd ends, even when
// something other than hangup() ended it.
TEST(pppdrun, TheOptionsFileGoesWhenPppdEnds) {
  tempdir dir;
  pppdfolder folder((dir.path() / "run").string());
  envvar hang("FAKEPPPD_HANG", "1");
  std::string password = "pw";
  pppdrun run(fakepppd, pppdfile(folder, pppdoptions(pptpentry(true), loopbackcall())), password);
  const std::string options = run.optionspath();
  EXPECT_TRUE(fs::exists(options));
  untilwaiting(run);
  ::kill(run.pid(), SIGTERM);
  run.wait();
  EXPECT_FALSE(fs::exists(options));
}

// A program path that cannot be executed throws from the constructor. It still removes the options
// file it was given and empties the password.
TEST(pppdrun, AProgramThatCannotRunIsAnErrorAndLeavesNoFile) {
  tempdir dir;
  pppdfolder folder((dir.path() / "run").string());
  std::string password = "pw";
  pppdfile file(folder, "noauth\n");
  const std::string path = file.path();
  EXPECT_THROW(pppdrun((dir.path() / "no-such-pppd").string(), std::move(file), password),
               pppderror);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(password.empty());
}

// The real pppd's own option parser. Without kernel PPP it stops with 4 once it has read
// and accepted every option (2 for an option it refuses), before any pty command runs;
// `dryrun` makes a pppd with kernel PPP stop with 0 at the same point.
class realpppdparser : public ::testing::Test {
 protected:
  // Skipped unless run as root with both pppd and pptp installed. names is the directory the
  // log-file test fills.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "pppd reads privileged options only as root";
    if (::access(realpppd.c_str(), X_OK) != 0) GTEST_SKIP() << realpppd << " is not installed";
    if (::access("/usr/sbin/pptp", X_OK) != 0) GTEST_SKIP() << "pptp is not installed";
    folder = std::make_unique<pppdfolder>((dir.path() / "run").string());
    fs::create_directory(dir.path() / "names");
  }

  // Runs the real pppd on `options` and a second file of `more`.
  pppdend parse(const std::string& options, const std::string& more = {}) {
    // The second file is never empty: without more it holds noauth.
    pppdfile extra(*folder, more.empty() ? "noauth\n" : more);
    std::string password = "pw";
    // The extra arguments read the second file and then stop pppd at dryrun, after its options are
    // read.
    pppdrun run(realpppd, pppdfile(*folder, options), password, {"file", extra.path(), "dryrun"});
    const pppdend& end = run.wait();
    lastlog = joined(run.log());
    return end;
  }

  // As the fixture's comment states, 4 without kernel PPP (no /dev/ppp) and 0 with it.
  int accepted() const { return ::access("/dev/ppp", F_OK) == 0 ? 0 : 4; }

  tempdir dir;
  std::unique_ptr<pppdfolder> folder;
  std::string lastlog;
};

TEST_F(realpppdparser, AcceptsTheOptionsAndRefusesABadOne) {
  const std::string options = pppdoptions(pptpentry(true), loopbackcall());
  EXPECT_EQ(parse(options).exitcode, accepted()) << lastlog;
  EXPECT_EQ(parse(pppdoptions(pptpentry(false), loopbackcall())).exitcode, accepted()) << lastlog;
  // Nothing is started: a pty command that would leave a mark leaves none.
  const fs::path mark = dir.path() / "ran";
  // The pty line would create mark if it ran. The mark's absence below shows that parsing starts
  // nothing.
  EXPECT_EQ(parse(options,
                  "pty " + pppdword("/usr/bin/touch " + mark.string(), pppdwordlimit, "pty") + "\n")
                .exitcode,
            accepted())
      << lastlog;
  EXPECT_FALSE(fs::exists(mark));
  // With the link scripts and the word the helper hands them.
  pppdcall hooked = loopbackcall();
  hooked.ipupscript = "/usr/bin/true";
  hooked.ipdownscript = "/usr/bin/false";
  // An ipparam holding blanks, quotes and a hash must still parse as one word.
  hooked.ipparam = "0123456789abcdef0123456789abcdef:/run/a \"b\" #c/helper.sock";
  EXPECT_EQ(parse(pppdoptions(pptpentry(true), hooked)).exitcode, accepted()) << lastlog;
  // A known option with its value missing, and an unknown option, both stop pppd with 2. The
  // unknown one is named in the log.
  EXPECT_EQ(parse(options, "ip-up-script\n").exitcode, 2) << lastlog;
  EXPECT_EQ(parse(options, "no-such-option\n").exitcode, 2) << lastlog;
  EXPECT_NE(lastlog.find("no-such-option"), std::string::npos) << lastlog;
}

// Each value is tried as the sole argument to loopbackcall and as the second one after "alice".
// Then it is tried as a log file name, whose file on disk shows exactly the word pppd read.
TEST_F(realpppdparser, ReadsEveryAcceptedHostileValueAsOneIdenticalWord) {
  const fs::path names = dir.path() / "names";
  std::vector<std::string> values = {"o'brien",
                                     "'quoted'",
                                     "say \"hi\"",
                                     "\"x",
                                     "dom\\user",
                                     "user\\",
                                     "a\\nb\\x41\\101",
                                     " two  words ",
                                     "#not a comment",
                                     "a#b",
                                     "\xe7\x94\xa8\xe6\x88\xb7 \xc3\xa9\xc2\xa0",
                                     std::string(255, 'n')};
  std::string mixed;
  while (mixed.size() < 255) mixed += "\"'\\# a\xc3\xa9";
  mixed.resize(255);
  values.push_back(mixed);
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    for (const bool asuser : {true, false}) {
      const pppdcall call = asuser ? loopbackcall(v) : loopbackcall("alice", v);
      EXPECT_EQ(parse(pppdoptions(pptpentry(true), call)).exitcode, accepted()) << lastlog;
    }
    // pppd opens its log file by the name it read: the file's name shows the word.
    fs::remove_all(names);
    // The directory is emptied each round, so exactly one entry, named v, must appear.
    fs::create_directory(names);
    const std::string more =
        "logfile " + pppdword((names / v).string(), pppdwordlimit, "the log file") + "\n";
    EXPECT_EQ(parse(pppdoptions(pptpentry(true), loopbackcall()), more).exitcode, accepted())
        << lastlog;
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(names)) made.push_back(e.path().filename());
    EXPECT_EQ(made, std::vector<std::string>{v});
  }
}

}  // namespace
}  // namespace quorvin::testing
