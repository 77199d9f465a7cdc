/*
 * Tests the Linux process reader against real children and against a folder laid out like /proc.
 * Real children are started through a symlink to sleep, so the test chooses their kernel name.
 * They are polled until their exec shows, then listed, read and ended with SIGTERM. The fake
 * folder checks id ordering, the choice of name when the kernel's is cut, command-line joining and
 * the skipping of non-process entries. The Linux service stub is checked to refuse each request it
 * is given.
 */
#include "backends/linux/linuxprocesses.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "backends/linux/linuxservices.h"
#include "common/appfixture.h"

namespace quorvin {
namespace {

namespace fs = std::filesystem;

// A child process this test starts under a name of its choosing (a link to sleep), and
// ends with SIGKILL if the test has not ended it. Nothing else is ever signalled.
class child {
 public:
  // argv[0] is the link's path and execv runs the link, so /proc shows the chosen name instead of
  // sleep; the other arguments are sleep's durations.
  child(const fs::path& folder, const std::string& name, std::vector<std::string> args) {
    link_ = folder / name;
    fs::create_symlink("/bin/sleep", link_);
    args.insert(args.begin(), link_.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execv(link_.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~child() {
    // A child already reaped is not signalled again, since its id may by then belong to another
    // process.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }
  const fs::path& path() const { return link_; }
  int reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

 private:
  fs::path link_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The child has exec'd once its name in /proc is the link's.
bool waitforexec(linuxprocesses& procs, const child& c) {
  // Until exec, the child still shows the parent's command line, so this polls up to 2000 times at
  // 1 ms, about two seconds, for one that begins with the link path.
  for (int i = 0; i < 2000; ++i) {
    if (!procs.commandline(c.id()).empty() &&
        procs.commandline(c.id()).rfind(c.path().string(), 0) == 0) {
      return true;
    }
    ::usleep(1000);
  }
  return false;
}

std::optional<processentry> findin(const std::vector<processentry>& list, std::uint32_t id) {
  auto it =
      std::find_if(list.begin(), list.end(), [id](const processentry& p) { return p.id == id; });
  if (it == list.end()) return std::nullopt;
  return *it;
}

TEST(linuxprocesses, ReadsAChildsNameAndCommandLineAndEndsIt) {
  testing::tempdir dir;
  linuxprocesses procs;
  child c(dir.path(), "svchost.exe", {"30", "0.5"});
  ASSERT_GT(static_cast<int>(c.id()), 0);
  ASSERT_TRUE(waitforexec(procs, c));

  EXPECT_EQ(procs.commandline(c.id()), c.path().string() + " 30 0.5");
  const auto seen = findin(procs.snapshot(), c.id());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->exename, "svchost.exe");

  ASSERT_TRUE(procs.terminate(c.id()));
  // Reaping comes first because an unreaped child stays in /proc as a zombie and would still be
  // listed.
  const int status = c.reap();
  // sleep 30 0.5 cannot have ended on its own this soon, so death by SIGTERM shows that terminate
  // sent that signal.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(procs.commandline(c.id()), "");
  EXPECT_FALSE(findin(procs.snapshot(), c.id()).has_value());
}

TEST(linuxprocesses, ANameTheKernelCutShortIsTakenWholeFromTheProgramPath) {
  testing::tempdir dir;
  linuxprocesses procs;
  // The name has 25 characters while the kernel keeps 15 in comm, so only the program path can
  // give it whole.
  child c(dir.path(), "quorvin-long-process-name", {"30"});
  ASSERT_TRUE(waitforexec(procs, c));
  const auto seen = findin(procs.snapshot(), c.id());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->exename, "quorvin-long-process-name");
}

// A folder laid out as /proc: nothing here is ever signalled.
class fakeproc : public ::testing::Test {
 protected:
  void add(const std::string& id, const std::string& comm, const std::string& cmdline) {
    fs::create_directories(dir.path() / id);
    std::ofstream(dir.path() / id / "comm", std::ios::binary) << comm;
    std::ofstream(dir.path() / id / "cmdline", std::ios::binary) << cmdline;
  }
  testing::tempdir dir;
};

TEST_F(fakeproc, SnapshotListsProcessesByIdAndSkipsOtherEntries) {
  using namespace std::string_literals;
  add("100", "svchost.exe\n", "C:\\Windows\\system32\\svchost.exe\0-k\0netsvcs\0"s);
  add("9", "init\n", "/sbin/init\0"s);
  add("20", "kworker/0:1\n", "");
  // The command-line basename of 31 begins with its 15-character comm, so the full name comes from
  // the path. That of 32 does not, so its cut comm is kept.
  add("31", "abcdefghijklmno\n", "/usr/bin/abcdefghijklmnopq\0--x\0"s);
  add("32", "abcdefghijklmno\n", "/usr/bin/other-program\0"s);
  fs::create_directories(dir.path() / "self");
  fs::create_directories(dir.path() / "55");  // ended while the folder was read
  std::ofstream(dir.path() / "uptime") << "1 2\n";

  linuxprocesses procs(dir.path().string());
  // The expected order is numeric, 9 before 20 before 100, though the folder names would sort
  // otherwise as text. self, uptime and the empty folder 55 are absent.
  const std::vector<processentry> expected{{9, "init"},
                                           {20, "kworker/0:1"},
                                           {31, "abcdefghijklmnopq"},
                                           {32, "abcdefghijklmno"},
                                           {100, "svchost.exe"}};
  EXPECT_EQ(procs.snapshot(), expected);
  // NUL-separated arguments are joined with spaces, and the final NUL leaves no trailing space.
  EXPECT_EQ(procs.commandline(100), "C:\\Windows\\system32\\svchost.exe -k netsvcs");
  EXPECT_EQ(procs.commandline(20), "");
  EXPECT_EQ(procs.commandline(55), "");
  EXPECT_EQ(procs.commandline(77), "");
}

TEST(linuxprocesses, AMissingProcFolderGivesAnEmptySnapshot) {
  linuxprocesses procs("/nonexistent/quorvin-proc");
  EXPECT_TRUE(procs.snapshot().empty());
  EXPECT_EQ(procs.commandline(1), "");
}

TEST(linuxservices, EveryRequestFails) {
  // A handle of 0 is what every failed open returns here, and it is passed on to show that
  // requests on it fail too.
  linuxservices sc;
  const servicehandle m = sc.openmanager("", "", scmanagerallaccess);
  EXPECT_EQ(m, 0u);
  EXPECT_EQ(sc.openservice(m, "RasMan", serviceallaccess), 0u);
  EXPECT_FALSE(sc.startservice(0));
}

}  // namespace
}  // namespace quorvin
