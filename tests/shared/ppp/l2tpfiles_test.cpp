/*
 * Tests the L2TP side of a dial. l2tpfiles writes the password, pppd options, xl2tpd and IPsec
 * files into a private pppdfolder and removes them again. pppdoptions for an L2TP entry names
 * files instead of descriptors. When run as root with pppd installed, the real pppd parses what
 * was written. checkl2tp looks for programs under a root and starts their services through a
 * servicecontrol. recordingservices stands in for the service manager so tests can see what was
 * opened and started, and systemdservices is driven against a fake systemctl script that logs its
 * arguments.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ppp/l2tpconfig.h"
#include "ppp/l2tpreadiness.h"
#include "shared/ppp/pppdfixture.h"

namespace quorvin::testing {
namespace {

namespace fs = std::filesystem;

// Ends each line with a newline so a run's log reads whole in failure messages; an empty vector
// gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Takes the encrypted PPTP entry from the fixture and switches only its strategy, so every other
// flag stays as the connect flow writes it.
rasentry l2tpentry() {
  rasentry e = pptpentry(true);
  e.VpnStrategy = vpnL2tpOnly;
  return e;
}

l2tpcall l2tpsample() {
  l2tpcall c;
  c.entryname = "0101123456";
  c.server = "127.0.0.2";
  // The key holds double quotes and a recognisable text, so the test can search each written file
  // for it raw.
  c.psk = "psk-\"secret\"-7";
  return c;
}

// Does not recurse, and the order follows directory_iterator and is unspecified, so callers only
// count the entries.
std::vector<fs::path> filesin(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
  return out;
}

TEST(l2tpfiles, SecretsLiveOnlyInTheirPrivateFilesAndGoWithTheirOwners) {
  tempdir dir;
  pppdfolder folder((dir.path() / "run").string());
  std::string password = "pa55-\"word\"";
  const std::string passwordcopy = password;
  const std::string psk = l2tpsample().psk;
  std::string passwordfile;
  {
    // The password is passed by non-const reference and overwritten by the constructor, which the
    // next line checks against the copy.
    l2tpfiles files(folder, l2tpentry(), loopbackcall(), l2tpsample(), password);
    EXPECT_NE(password, passwordcopy);  // wiped
    passwordfile = files.passwordfile();
    for (const std::string& path : {files.passwordfile(), files.pppdoptions(), files.xl2tpdconfig(),
                                    files.ipsecconfig(), files.ipsecsecrets()}) {
      SCOPED_TRACE(path);
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      const std::string text = readall(path);
      // The key must not appear raw in any of the five files; the IPsec secrets carry it after
      // "PSK 0x", as checked below.
      EXPECT_EQ(text.find(psk), std::string::npos);  // the key is only ever in hex
      // The password text may appear in the password file and in no other file.
      EXPECT_EQ(text.find("pa55") != std::string::npos, path == files.passwordfile());
    }
    // Inner quotes are escaped with backslashes, so pa55-"word" is written as "pa55-\"word\"" and
    // pppd reads it as one word.
    EXPECT_EQ(readall(files.passwordfile()), "password \"pa55-\\\"word\\\"\"\n");
    EXPECT_NE(readall(files.ipsecsecrets()).find("PSK 0x"), std::string::npos);
    // xl2tpd hands pppd these options; they point at the password file and the log.
    const std::string options = readall(files.pppdoptions());
    EXPECT_NE(options.find("file \"" + files.passwordfile() + "\"\n"), std::string::npos);
    EXPECT_NE(options.find("logfile \"" + files.pppdlog() + "\"\n"), std::string::npos);
    EXPECT_NE(readall(files.xl2tpdconfig()).find("pppoptfile = " + files.pppdoptions() + "\n"),
              std::string::npos);
    // The test writes the log itself in place of pppd, so the folder holds six entries: the five
    // written files plus the log.
    std::ofstream(files.pppdlog()) << "pppd's log\n";
    EXPECT_EQ(filesin(folder.path()).size(), 6u);

    // settled() removes only the password file; the other four files and the log stay until the
    // object is destroyed.
    files.settled();
    EXPECT_FALSE(fs::exists(passwordfile));
    EXPECT_EQ(filesin(folder.path()).size(), 5u);
  }
  // Destruction removes everything left, including the log that l2tpfiles did not write.
  EXPECT_TRUE(filesin(folder.path()).empty());
}

TEST(l2tpfiles, ARefusedValueLeavesNoFileBehindAndTheSecretsWiped) {
  tempdir dir;
  pppdfolder folder((dir.path() / "run").string());
  std::string password = "pw";
  l2tpcall call = l2tpsample();
  call.entryname = "bad name";
  // "bad name" contains a space; even when the constructor throws, the password must be wiped and
  // no file left in the folder.
  EXPECT_THROW(l2tpfiles(folder, l2tpentry(), loopbackcall(), call, password), pppderror);
  EXPECT_NE(password, "pw");
  EXPECT_TRUE(filesin(folder.path()).empty());
  // A newline would start a second options line ("noauth"), so this password must be refused with
  // nothing written.
  password = "a\nnoauth";
  EXPECT_THROW(l2tpfiles(folder, l2tpentry(), loopbackcall(), l2tpsample(), password), pppderror);
  EXPECT_TRUE(filesin(folder.path()).empty());
}

TEST(pppdoptions, AnL2tpEntryHasNoPtyNoDescriptorsAndNoMppe) {
  pppdcall call = loopbackcall();
  call.passwordfile = "/run/q/password.1.0";
  call.logfile = "/run/q/pppdlog.1.0";
  // xl2tpd hands pppd this text as a pppoptfile, so there is no pty or descriptor option, and the
  // file paths replace passwordfd and logfd.
  const std::string text = pppdoptions(l2tpentry(), call);
  for (const char* absent : {"pty", "passwordfd", "logfd", "nodetach", "mppe"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  EXPECT_NE(text.find("file \"/run/q/password.1.0\"\n"), std::string::npos);
  // Empty, relative, shell-substitution and space-containing paths are each refused, both as the
  // password file and as the log file.
  for (const char* bad : {"", "relative", "/run/q/$(id)", "/run/q/a b"}) {
    pppdcall c = call;
    c.passwordfile = bad;
    EXPECT_THROW(pppdoptions(l2tpentry(), c), pppderror) << bad;
    c = call;
    c.logfile = bad;
    EXPECT_THROW(pppdoptions(l2tpentry(), c), pppderror) << bad;
  }
}

// The real pppd reads the L2TP options and the password file as xl2tpd would give them.
TEST(realpppdl2tp, AcceptsTheOptionsAndEveryHostilePasswordAsOneWord) {
  if (::geteuid() != 0) GTEST_SKIP() << "pppd reads privileged options only as root";
  if (::access(realpppd.c_str(), X_OK) != 0) GTEST_SKIP() << realpppd << " is not installed";
  // The exit code counted as accepted is 0 when /dev/ppp exists and 4 otherwise.
  const int accepted = ::access("/dev/ppp", F_OK) == 0 ? 0 : 4;
  std::string mixed;
  while (mixed.size() < 255) mixed += "\"'\\# a\xc3\xa9";
  mixed.resize(255);
  for (const std::string& v : {std::string("plain"), std::string("say \"hi\" \\ 'x' #c ;d =e"),
                               std::string("\xe5\xaf\x86\xe7\xa0\x81"), mixed}) {
    SCOPED_TRACE(v);
    tempdir dir;
    pppdfolder folder((dir.path() / "run").string());
    std::string password = v;
    l2tpfiles files(folder, l2tpentry(), loopbackcall(), l2tpsample(), password);
    std::string none = "unused";
    // xl2tpd gives pppd its pty as the device; a pty command stands in (dryrun runs none).
    pppdrun run(realpppd, pppdfile(folder, "noauth\npty \"/bin/true\"\n"), none,
                {"file", files.pppdoptions(), "dryrun"});
    const pppdend& end = run.wait();
    EXPECT_EQ(end.exitcode, accepted) << joined(run.log());
    // pppd opened the log file it read from the options, and logged no password.
    EXPECT_TRUE(fs::exists(files.pppdlog()));
    const std::string logs = readall(files.pppdlog()) + joined(run.log());
    // The password must show up neither in pppd's own log file nor in the run's captured output.
    EXPECT_EQ(logs.find(v), std::string::npos);
  }
  // The check can fail: a password split into two words is refused.
  tempdir dir;
  pppdfolder folder((dir.path() / "run").string());
  // The password is written without quotes, so the run must end with exit code 2.
  pppdfile split(folder, "password two words\n");
  std::string none = "unused";
  pppdrun run(realpppd, pppdfile(folder, "noauth\npty \"/bin/true\"\n"), none,
              {"file", split.path(), "dryrun"});
  EXPECT_EQ(run.wait().exitcode, 2) << joined(run.log());
}

// A service control that records what it was asked.
struct recordingservices : servicecontrol {
  // Decides whether openmanager gives the nonzero handle 1 or fails with 0.
  bool manager = true;
  // The only names openservice accepts; any other name gets 0.
  std::vector<std::string> known = {"xl2tpd", "strongswan-starter"};
  // The result every startservice call returns.
  bool starts = true;
  // Service names in the order they were asked to start; it is never cleared, so it accumulates
  // across checkl2tp calls on the same object.
  std::vector<std::string> started;
  std::vector<std::string> opened;
  servicehandle openmanager(const std::string&, const std::string&, std::uint32_t) override {
    return manager ? 1 : 0;
  }
  servicehandle openservice(servicehandle, const std::string& name, std::uint32_t) override {
    for (const auto& k : known)
      if (k == name) {
        opened.push_back(name);
        // The manager holds handle 1 and the nth opened service gets n+1, so startservice maps
        // back through h - 2: the first opened service has handle 2, which is index 0.
        return opened.size() + 1;
      }
    return 0;
  }
  bool startservice(servicehandle h) override {
    started.push_back(opened.at(h - 2));
    return starts;
  }
  void closehandle(servicehandle) override {}
};

// Creates the parent folders and marks the script 0755 so it counts as an installed program; the
// default script only exits 0.
void makeprogram(const fs::path& path, const std::string& script = "#!/bin/sh\nexit 0\n") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << script;
  ::chmod(path.c_str(), 0755);
}

// Installs, under the root, all four programs that checkl2tp looks for.
void installall(const fs::path& root) {
  for (const char* p :
       {"usr/sbin/xl2tpd", "usr/sbin/ipsec", "usr/lib/ipsec/starter", "usr/lib/ipsec/charon"})
    makeprogram(root / p);
}

std::string english(const l2tpreadiness& r) {
  std::string out;
  for (const auto& p : r.problems) out += p.english + "\n";
  return out;
}

TEST(l2tpreadiness, MissingProgramsAreNamedAndTheirServicesLeftAlone) {
  tempdir root;
  recordingservices services;
  // With an empty root, each of the four programs is reported missing and no service is started.
  l2tpreadiness r = checkl2tp(root.path().string(), services);
  EXPECT_FALSE(r.ready);
  ASSERT_EQ(r.problems.size(), 4u) << english(r);
  EXPECT_EQ(r.problems[0].english, "xl2tpd is not installed (Debian package \"xl2tpd\").");
  EXPECT_EQ(r.problems[0].chinese, "未安装 xl2tpd（Debian 软件包“xl2tpd”）。");
  EXPECT_NE(r.problems[3].english.find("charon is not installed"), std::string::npos);
  EXPECT_NE(r.problems[3].chinese.find("strongswan-charon"), std::string::npos);
  EXPECT_TRUE(services.started.empty());

  // Only charon missing: xl2tpd starts, strongSwan does not.
  installall(root.path());
  // The same recorder is reused, and its started list is still empty from the first call, so it
  // must end up holding xl2tpd alone.
  fs::remove(root.path() / "usr/lib/ipsec/charon");
  r = checkl2tp(root.path().string(), services);
  ASSERT_EQ(r.problems.size(), 1u) << english(r);
  EXPECT_EQ(services.started, std::vector<std::string>{"xl2tpd"});
}

TEST(l2tpreadiness, PresentProgramsHaveTheirServicesStarted) {
  tempdir root;
  installall(root.path());
  recordingservices services;
  l2tpreadiness r = checkl2tp(root.path().string(), services);
  EXPECT_TRUE(r.ready) << english(r);
  EXPECT_EQ(services.started, (std::vector<std::string>{"xl2tpd", "strongswan-starter"}));

  recordingservices refusing;
  refusing.starts = false;
  // Both starts fail, so both services are reported, xl2tpd first.
  r = checkl2tp(root.path().string(), refusing);
  EXPECT_FALSE(r.ready);
  EXPECT_EQ(english(r),
            "The xl2tpd service (xl2tpd) could not be started.\n"
            "The strongSwan service (strongswan-starter) could not be started.\n");

  recordingservices nomanager;
  nomanager.manager = false;
  // Without a manager, a single problem asks for the services to be started by hand, instead of
  // one problem per service.
  r = checkl2tp(root.path().string(), nomanager);
  ASSERT_EQ(r.problems.size(), 1u) << english(r);
  EXPECT_NE(r.problems[0].english.find("start them by hand"), std::string::npos);
  EXPECT_NE(r.problems[0].chinese.find("手动启动"), std::string::npos);
}

TEST(systemdservices, StartsOnlyKnownUnitsThroughSystemctl) {
  tempdir root;
  const fs::path record = root.path() / "calls";
  // The fake appends its arguments to the record and exits 0 only when its third argument is
  // xl2tpd.service.
  makeprogram(root.path() / "usr/bin/systemctl",
              "#!/bin/sh\necho \"$@\" >> " + record.string() + "\n[ \"$3\" = xl2tpd.service ]\n");
  systemdservices services(root.path().string());
  // No systemd running: no manager.
  EXPECT_EQ(services.openmanager({}, {}, scmanagerallaccess), 0u);
  fs::create_directories(root.path() / "run/systemd/system");
  const servicehandle m = services.openmanager({}, {}, scmanagerallaccess);
  ASSERT_NE(m, 0u);
  fs::create_directories(root.path() / "lib/systemd/system");
  std::ofstream(root.path() / "lib/systemd/system/xl2tpd.service") << "[Service]\n";
  std::ofstream(root.path() / "lib/systemd/system/strongswan-starter.service") << "[Service]\n";
  // openservice returns 0 for a unit with no file, for a path, and for a name containing shell
  // characters.
  EXPECT_EQ(services.openservice(m, "missing", serviceallaccess), 0u);
  EXPECT_EQ(services.openservice(m, "../x", serviceallaccess), 0u);
  EXPECT_EQ(services.openservice(m, "xl2tpd;reboot", serviceallaccess), 0u);
  const servicehandle x = services.openservice(m, "xl2tpd", serviceallaccess);
  const servicehandle s = services.openservice(m, "strongswan-starter", serviceallaccess);
  ASSERT_NE(x, 0u);
  ASSERT_NE(s, 0u);
  EXPECT_TRUE(services.startservice(x));
  EXPECT_FALSE(services.startservice(s));  // the fake refuses all but xl2tpd
  // Starting the manager handle fails without running systemctl, since the record below shows only
  // two calls.
  EXPECT_FALSE(services.startservice(m));
  EXPECT_EQ(readall(record), "start -- xl2tpd.service\nstart -- strongswan-starter.service\n");
}

}  // namespace
}  // namespace quorvin::testing
