// A stand-in for pppd in the tests: it reads its arguments and options files by pppd's
// word rules, takes the secret from the passwordfd descriptor, records all of it, and
// then plays the scenario its environment names:
//   FAKEPPPD_RECORD      file to write the record into
//   FAKEPPPD_LOG         lines to write to the log descriptor, "\n" between them
//   FAKEPPPD_EXIT        exit status (default 0)
//   FAKEPPPD_HANG        "1": log "fakepppd: waiting" and wait for a signal; SIGTERM
//                        ends it with 5
//   FAKEPPPD_IGNORETERM  "1": SIGTERM is ignored
//   FAKEPPPD_UP          "ifname local remote [dns1 [dns2]]": after the log lines the link
//                        comes up and ip-up-script runs as pppd runs it: arguments
//                        "ifname tty speed local remote ipparam", DNS1/DNS2 in a cleared
//                        environment, standard descriptors on /dev/null, no other ones
//   FAKEPPPD_DOWN        "sent received seconds": then the link goes down and
//                        ip-down-script runs with BYTES_SENT, BYTES_RCVD, CONNECT_TIME;
//                        a hanging run does the same when SIGTERM ends it (exit 5) or
//                        SIGHUP hangs up the link (exit 16)
//   FAKEPPPD_CHILDREN    a folder: like pppd running pptp, it starts a child (in its
//                        process group) and, unless one runs already, a call manager that
//                        leaves it (its parent ends, so it is nobody's descendant) but stays
//                        in its group; both ignore SIGTERM. Their pids go into the files
//                        "pptp.<pppd's pid>" and "manager", pppd's own into "pppd.<pid>".
// Each script's end is logged as "fakepppd: <script> exited <status>".
// Record entries are "<kind> <length>:<bytes>\n", kinds argv, word, value-<option>,
// password, and "state waiting" once a hanging run waits. Like pppd, it logs "Exit." as
// it ends, and with `logfile` it logs to that file; the value of `password` is logged
// as pppd's hide-password shows it.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t wordlimit = 1024;
constexpr std::size_t namelimit = 256;
constexpr std::size_t secretlimit = 256;

std::string record;
int logfd = 2;
bool passwordplugin = false;
constexpr const char* waiting = "fakepppd: waiting";
std::vector<std::string> filewords;
std::map<std::string, std::string> given;  // the last value of each option
volatile sig_atomic_t terminated = 0;
volatile sig_atomic_t hungup = 0;
bool hanging = false;

void note(const std::string& kind, const std::string& bytes) {
  record += kind + " " + std::to_string(bytes.size()) + ":" + bytes + "\n";
}

[[noreturn]] void optionerror(const std::string& text) {
  std::fprintf(stderr, "fakepppd: %s\n", text.c_str());
  std::exit(2);
}

bool isoctal(int c) {
  return c >= '0' && c <= '7';
}

// The next word of `text` from `at`, by the rules pppd reads options files with; false
// when only blanks and comments are left.
bool nextword(const std::string& text, std::size_t& at, std::string& word) {
  auto get = [&]() -> int {
    return at < text.size() ? static_cast<unsigned char>(text[at++]) : EOF;
  };
  word.clear();
  bool escape = false, comment = false;
  int c;
  for (;;) {
    c = get();
    if (c == EOF) break;
    if (c == '\n') {
      if (escape)
        escape = false;  // backslash-newline between words is nothing
      else
        comment = false;
      continue;
    }
    if (comment) continue;
    if (escape) break;
    if (c == '\\') {
      escape = true;
      continue;
    }
    if (c == '#') {
      comment = true;
      continue;
    }
    if (!std::isspace(c)) break;
  }
  int quote = 0;
  if (!escape && (c == '"' || c == '\'')) {
    quote = c;
    c = get();
  }
  std::size_t length = 0;
  auto put = [&](int v) {
    if (length < wordlimit - 1) word.push_back(static_cast<char>(v));
    ++length;
  };
  while (c != EOF) {
    if (escape) {
      escape = false;
      if (c == '\n') {
        c = get();
        continue;
      }
      bool ahead = false;  // the escape's value ended at a character still to be read
      int value;
      switch (c) {
        case 'a':
          value = '\a';
          break;
        case 'b':
          value = '\b';
          break;
        case 'f':
          value = '\f';
          break;
        case 'n':
          value = '\n';
          break;
        case 'r':
          value = '\r';
          break;
        case 's':
          value = ' ';
          break;
        case 't':
          value = '\t';
          break;
        default:
          if (isoctal(c)) {
            value = 0;
            for (int n = 0; n < 3 && isoctal(c); ++n) {
              value = value * 8 + (c - '0');
              c = get();
            }
            ahead = true;
          } else if (c == 'x') {
            value = 0;
            c = get();
            for (int n = 0; n < 2 && c != EOF && std::isxdigit(c); ++n) {
              value = value * 16 + (std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
              c = get();
            }
            ahead = true;
          } else {
            value = c;
          }
      }
      put(value & 0xff);
      if (!ahead) c = get();
      continue;
    }
    if (quote) {
      if (c == quote) break;
    } else if (std::isspace(c) || c == '#') {
      --at;  // the blank or comment belongs to what follows
      break;
    }
    if (c == '\\') {
      escape = true;
      c = get();
      continue;
    }
    put(c);
    c = get();
  }
  if (c == EOF && length == 0) return false;
  if (length >= wordlimit) std::fprintf(stderr, "fakepppd: word too long, cut\n");
  return true;
}

int number(const std::string& option, const std::string& text) {
  if (text.empty() || text.size() > 9) optionerror("bad number for " + option);
  for (char c : text)
    if (c < '0' || c > '9') optionerror("bad number for " + option);
  return std::atoi(text.c_str());
}

const std::map<std::string, int> takes = {
    {"file", 1},
    {"pty", 1},
    {"name", 1},
    {"user", 1},
    {"remotename", 1},
    {"ipparam", 1},
    {"ip-up-script", 1},
    {"ip-down-script", 1},
    {"plugin", 1},
    {"logfd", 1},
    {"lcp-echo-interval", 1},
    {"lcp-echo-failure", 1},
    {"noauth", 0},
    {"hide-password", 0},
    {"noipdefault", 0},
    {"defaultroute", 0},
    {"replacedefaultroute", 0},
    {"nodefaultroute", 0},
    {"usepeerdns", 0},
    {"require-mppe-128", 0},
    {"novj", 0},
    {"nobsdcomp", 0},
    {"nodeflate", 0},
    {"refuse-pap", 0},
    {"refuse-chap", 0},
    {"refuse-mschap", 0},
    {"refuse-mschap-v2", 0},
    {"refuse-eap", 0},
    {"nodetach", 0},
    {"dryrun", 0},
    {"passive", 0},
    {"password", 1},
    {"logfile", 1},
};

void options(const std::vector<std::string>& words);

bool peerdns = false;  // usepeerdns given

void readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) optionerror("cannot open options file " + path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> words;
  std::size_t at = 0;
  for (std::string w; nextword(text, at, w);) {
    note("word", w);
    const bool secret = !words.empty() && words.back() == "password";
    filewords.push_back(secret ? "??????" : w);
    words.push_back(w);
  }
  options(words);
}

void readsecret(int fd) {
  std::string secret;
  char buffer[secretlimit];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, secretlimit - 1 - secret.size());
    if (n <= 0) break;
    secret.append(buffer, static_cast<std::size_t>(n));
    if (secret.size() >= secretlimit - 1) break;
  }
  ::close(fd);
  note("password", secret);
}

void options(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& option = words[i];
    int count = -1;
    if (auto it = takes.find(option); it != takes.end()) count = it->second;
    if (option == "passwordfd" && passwordplugin) count = 1;
    if (count < 0) optionerror("unrecognized option '" + option + "'");
    if (count == 1 && i + 1 >= words.size())
      optionerror("too few parameters for option '" + option + "'");
    if (option == "usepeerdns") peerdns = true;
    if (count == 0) continue;
    std::string value = words[++i];
    if (option == "file") {
      readfile(value);
      continue;
    }
    // pppd keeps names in fixed buffers and cuts longer ones.
    if (option == "name" || option == "user" || option == "remotename")
      if (value.size() >= namelimit) value.resize(namelimit - 1);
    note("value-" + option, value);
    given[option] = value;
    if (option == "password") {
      note("password", value);
    } else if (option == "logfile") {
      const int fd = ::open(value.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) optionerror("cannot open log file " + value);
      logfd = fd;
    } else if (option == "plugin") {
      if (value != "passwordfd.so") optionerror("unknown plugin " + value);
      passwordplugin = true;
    } else if (option == "passwordfd") {
      readsecret(number(option, value));
    } else if (option == "logfd") {
      logfd = number(option, value);
    } else if (option == "lcp-echo-interval" || option == "lcp-echo-failure") {
      number(option, value);
    }
  }
}

void writelog(const std::string& text) {
  const std::string line = text + "\n";
  [[maybe_unused]] auto n = ::write(logfd, line.data(), line.size());
}

void saverecord() {
  const char* path = std::getenv("FAKEPPPD_RECORD");
  if (!path) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << record;
}

constexpr char exitline[] = "Exit.\n";

void onterm(int) {
  if (!hanging) {
    [[maybe_unused]] auto n = ::write(logfd, exitline, sizeof exitline - 1);
    ::_exit(5);
  }
  terminated = 1;
}

void onhup(int) {
  hungup = 1;
}

std::vector<std::string> fields(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Runs the script `option` names the way pppd runs its ip-up and ip-down scripts and
// waits for it.
void runscript(const std::string& option, const std::string& ifname, const std::string& local,
               const std::string& remote, const std::vector<std::string>& environment) {
  const auto it = given.find(option);
  if (it == given.end()) return;
  const std::string script = it->second;
  const std::string ipparam = given.count("ipparam") ? given["ipparam"] : "";
  std::vector<std::string> args{script, ifname, "/dev/pts/9", "0", local, remote, ipparam};
  std::vector<std::string> env = environment;
  env.push_back("IFNAME=" + ifname);
  env.push_back("IPLOCAL=" + local);
  env.push_back("IPREMOTE=" + remote);
  env.push_back("PPPD_PID=" + std::to_string(::getpid()));
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::syscall(SYS_close_range, 3u, ~0u, 0);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(script.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  writelog("fakepppd: " + option + " exited " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
}

std::vector<std::string> upfields;

void linkdown() {
  if (upfields.empty()) return;
  auto counts = fields(std::getenv("FAKEPPPD_DOWN"));
  counts.resize(3, "0");
  runscript("ip-down-script", upfields[0], upfields[1], upfields[2],
            {"BYTES_SENT=" + counts[0], "BYTES_RCVD=" + counts[1], "CONNECT_TIME=" + counts[2]});
  upfields.clear();
}

// Writes `pid` into `folder`/`name` whole: the test may read it at any moment.
void writepid(const std::string& folder, const std::string& name, pid_t pid) {
  const std::string path = folder + "/" + name;
  {
    std::ofstream out(path + ".new");
    out << pid << "\n";
  }
  std::rename((path + ".new").c_str(), path.c_str());
}

// A child that lives until it is killed, its descriptors on /dev/null.
void linger() {
  ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  ::syscall(SYS_close_range, 3u, ~0u, 0);
  for (;;) ::pause();
}

void startchildren(const std::string& folder) {
  writepid(folder, "pppd." + std::to_string(::getpid()), ::getpid());
  // The first pppd's child starts the manager; later ones find it there.
  const int claim =
      ::open((folder + "/manager.claim").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (claim >= 0) {
    ::close(claim);
    const pid_t between = ::fork();
    if (between == 0) {
      if (::fork() == 0) {
        writepid(folder, "manager", ::getpid());
        linger();
      }
      ::_exit(0);
    }
    ::waitpid(between, nullptr, 0);
  }
  const pid_t parent = ::getpid();
  if (::fork() == 0) {
    writepid(folder, "pptp." + std::to_string(parent), ::getpid());
    linger();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the pppd of Debian 12 answers; nothing is recorded.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::fprintf(stderr, "pppd version 2.4.9\n");
    return 0;
  }
  const char* ignore = std::getenv("FAKEPPPD_IGNORETERM");
  if (ignore && std::string(ignore) == "1") {
    ::signal(SIGTERM, SIG_IGN);
  } else {
    ::signal(SIGTERM, onterm);
  }
  ::signal(SIGHUP, onhup);
  for (int i = 0; i < argc; ++i) note("argv", argv[i]);
  const std::vector<std::string> words(argv + 1, argv + argc);
  options(words);
  saverecord();

  // Like pppd's option dump: everything it read goes to the log.
  for (int i = 1; i < argc; ++i) writelog(std::string("arg ") + argv[i]);
  for (const auto& w : filewords) writelog("word " + w);

  if (const char* log = std::getenv("FAKEPPPD_LOG")) {
    std::string lines = log;
    std::size_t start = 0;
    for (std::size_t nl; (nl = lines.find('\n', start)) != std::string::npos; start = nl + 1)
      writelog(lines.substr(start, nl - start));
    if (start < lines.size()) writelog(lines.substr(start));
  }
  if (const char* children = std::getenv("FAKEPPPD_CHILDREN")) startchildren(children);
  const char* hang = std::getenv("FAKEPPPD_HANG");
  hanging = hang && std::string(hang) == "1";
  if (const auto up = fields(std::getenv("FAKEPPPD_UP")); up.size() >= 3) {
    upfields = up;
    // As pppd does, the peer's servers reach the program only when asked for.
    std::vector<std::string> env;
    if (peerdns) env.push_back("USEPEERDNS=1");
    if (peerdns && up.size() > 3) env.push_back("DNS1=" + up[3]);
    if (peerdns && up.size() > 4) env.push_back("DNS2=" + up[4]);
    runscript("ip-up-script", up[0], up[1], up[2], env);
  }
  if (hanging) {
    writelog(std::string(waiting));
    // By now every line above is in the log's pipe.
    note("state", "waiting");
    saverecord();
    while (!terminated && !hungup) ::pause();
    linkdown();
    writelog("Exit.");
    return terminated ? 5 : 16;
  }
  if (std::getenv("FAKEPPPD_DOWN")) linkdown();
  const char* code = std::getenv("FAKEPPPD_EXIT");
  writelog("Exit.");
  return code ? std::atoi(code) : 0;
}
