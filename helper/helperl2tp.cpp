#include "helper/helperl2tp.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "helper/helperdialer.h"
#include "helper/helperservice.h"
#include "helper/ledger.h"
#include "helper/tunnelrouting.h"
#include "helper/ownprocesses.h"
#include "platform/routetable.h"
#include "ppp/l2tpconfig.h"
#include "ppp/l2tpreadiness.h"

extern char** environ;

namespace quorvin {

namespace {

// Output lines kept of one program.
constexpr std::size_t keptlines = 400;
constexpr std::size_t longestline = 4096;

// One program the helper started, in a session of its own, its output on a pipe when
// asked for. It is signalled only until it has been reaped: after that its pid is not
// ours any more.
class child {
 public:
  child(std::vector<std::string> argv, const std::vector<std::string>& extraenv, bool capture) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      bool replaced = false;
      for (const std::string& x : extraenv)
        replaced = replaced || entry.substr(0, x.find('=') + 1) == x.substr(0, x.find('=') + 1);
      if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), extraenv.begin(), extraenv.end());
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2] = {-1, -1};
    int fail[2] = {-1, -1};
    if (capture && ::pipe2(out, O_CLOEXEC) != 0) throw pppderror("cannot make a pipe");
    if (::pipe2(fail, O_CLOEXEC) != 0) {
      if (capture) ::close(out[0]), ::close(out[1]);
      throw pppderror("cannot make a pipe");
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction deflt {};
      deflt.sa_handler = SIG_DFL;
      for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaction(s, &deflt, nullptr);
      const int sink = capture ? out[1] : null;
      if (::dup2(null, 0) < 0 || ::dup2(sink, 1) < 0 || ::dup2(sink, 2) < 0) ::_exit(127);
      // Nothing else of ours reaches the program; the failure pipe closes at exec.
      const auto f = static_cast<unsigned>(fail[1]);
      if (f > 3) ::syscall(SYS_close_range, 3, f - 1, 0);
      ::syscall(SYS_close_range, f + 1, ~0u, 0);
      ::execve(args[0], args.data(), envp.data());
      const int error = errno;
      [[maybe_unused]] auto n = ::write(fail[1], &error, sizeof error);
      ::_exit(127);
    }
    if (null >= 0) ::close(null);
    ::close(fail[1]);
    if (capture) ::close(out[1]);
    if (pid < 0) {
      ::close(fail[0]);
      if (capture) ::close(out[0]);
      throw pppderror("cannot start " + argv[0]);
    }
    pid_ = pid;
    int error = 0;
    ssize_t got;
    do {
      got = ::read(fail[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(fail[0]);
    if (capture) {
      ::fcntl(out[0], F_SETFL, O_NONBLOCK);
      out_ = out[0];
    }
    if (got > 0) {
      reap(true);
      throw pppderror("cannot run " + argv[0] + ": " + std::strerror(error));
    }
  }
  ~child() {
    stop(l2tpgrace);
    if (out_ >= 0) ::close(out_);
  }
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  pid_t pid() const { return pid_; }
  // Takes in its output and notes whether it ended.
  bool running() {
    pump();
    return !reap(false);
  }
  const std::vector<std::string>& lines() const { return lines_; }
  // Asks it to end, and kills it and what descends from it when it has not within `grace`.
  void stop(std::chrono::milliseconds grace) {
    if (reap(false)) return;
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < until) {
      if (reap(false)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // It and what descends from it now, by pid and start time; never its process group.
    ::kill(pid_, SIGSTOP);
    for (const ownprocess& p : processtree(pid_)) {
      if (p.pid != pid_) signalown(p, SIGKILL);
    }
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  // Waits up to `limit` for it to end by itself, then stops it.
  void await(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!running()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop(l2tpgrace);
  }

 private:
  bool reap(bool block) {
    if (ended_) return true;
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    ended_ = true;
    pump();
    return true;
  }
  void pump() {
    if (out_ < 0) return;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      partial_.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1)
        add(partial_.substr(start, nl - start));
      partial_.erase(0, start);
      if (partial_.size() > longestline) add(std::exchange(partial_, {}));
    }
  }
  void add(std::string line) {
    if (lines_.size() == keptlines) lines_.erase(lines_.begin());
    lines_.push_back(std::move(line));
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  std::string partial_;
  std::vector<std::string> lines_;
};

// The word after `phrase` in a pppd log line, or nothing.
std::optional<std::string> wordafter(const std::string& line, std::string_view phrase) {
  const std::size_t at = line.find(phrase);
  if (at == std::string::npos) return std::nullopt;
  std::size_t from = line.find_first_not_of(' ', at + phrase.size());
  if (from == std::string::npos) return std::nullopt;
  const std::size_t to = line.find_first_of(" \t", from);
  return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Whether a UDP socket is bound to `port` in one of the tables.
bool udpportbound(const std::vector<std::string>& tables, unsigned port) {
  for (const std::string& table : tables) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string slot, local;
      if (!(words >> slot >> local)) continue;
      const std::size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      unsigned long value = 0;
      try {
        value = std::stoul(local.substr(colon + 1), nullptr, 16);
      } catch (const std::exception&) {
        continue;
      }
      if (value == port) return true;
    }
  }
  return false;
}

void unlinkfile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

void pppdlogreader::read(l2tplinkstate& state) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  opened_ = true;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(in.tellg());
  // A file that shrank was made anew.
  if (size < offset_) offset_ = 0, partial_.clear();
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string text(size - offset_, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  offset_ += text.size();
  partial_ += text;
  std::size_t start = 0;
  for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = partial_.substr(start, nl - start);
    state.signs |= pppdlogsigns(line);
    if (pppdlinkup(line)) state.up = true;
    if (auto w = wordafter(line, "Using interface"); w && helperifname(*w)) state.ifname = *w;
    const std::pair<std::string_view, std::string*> addresses[] = {
        {"local  IP address", &state.local},
        {"remote IP address", &state.remote},
        {"primary   DNS address", &state.dns1},
        {"secondary DNS address", &state.dns2}};
    for (const auto& [phrase, field] : addresses) {
      if (auto w = wordafter(line, phrase); w && ipv4value(*w)) *field = *w;
    }
    // pppd's last word before it exits.
    if (line == "Exit." || line.ends_with(" Exit.")) state.ended = true;
  }
  partial_.erase(0, start);
  if (partial_.size() > longestline) partial_.clear();
}

// Where one dial stands.
enum class l2tpstage { loading, ipsecup, sacheck, l2tp, ended };

struct helperl2tp::link {
  std::string conn;  // the helper's own name for the IPsec connection and xl2tpd section
  std::unique_ptr<pppdfolder> folder;
  std::unique_ptr<l2tpfiles> files;
  pppdfile strongswanconf;
  std::string pidfile, control;
  std::unique_ptr<child> starter, probe, xl2tpd;
  std::unique_ptr<pppdlogreader> pppdlog;
  l2tpstage stage = l2tpstage::loading;
  std::size_t seen = 0;  // output lines of the probe looked at
  std::chrono::steady_clock::time_point started;
  l2tplinkstate state;
  int code = 0;
  std::string token;
  std::shared_ptr<hookreport> hook = std::make_shared<hookreport>();
  hookreport told;                        // the hook's report as last taken in
  bool tunnelled = false;                 // the tunnel's routes point at its link
  uid_t user = 0;
  std::unique_ptr<clientwatch> client;  // the process that dialled
  std::vector<ownprocess> processes;      // its programs and their descendants as last seen
};

void helperl2tp::record(link& l) {
  if (!config_.owned || l.stage == l2tpstage::ended) return;
  ledgerentry e;
  if (l.files) {
    e.secrets = {l.files->passwordfile(), l.files->ipsecsecrets()};
    e.files = {l.files->pppdoptions(), l.files->xl2tpdconfig(), l.files->ipsecconfig(),
               l.files->pppdlog()};
  }
  e.files.insert(e.files.end(), {l.strongswanconf.path(), l.pidfile, l.control});
  std::erase_if(e.secrets, [](const std::string& f) { return f.empty(); });
  std::erase_if(e.files, [](const std::string& f) { return f.empty(); });
  // Those seen before and still there, and what runs under the dial's programs now.
  std::erase_if(l.processes, [](const ownprocess& p) { return !stillthere(p); });
  for (const child* c : {l.starter.get(), l.xl2tpd.get()}) {
    if (!c) continue;
    for (const ownprocess& p : processtree(c->pid())) {
      if (std::find(l.processes.begin(), l.processes.end(), p) == l.processes.end())
        l.processes.push_back(p);
    }
  }
  e.processes = l.processes;
  config_.owned->set("l2tp." + l.conn, std::move(e));
}

void helperl2tp::takein(link& l) {
  if (l.pppdlog) l.pppdlog->read(l.state);
  l.told = hooks_.read(*l.hook);
  if (l.told.up && !l.told.down && !l.tunnelled && config_.tunnel) {
    l.tunnelled = true;
    config_.tunnel->linkup(l.user, l.told.ifname, {l.told.dns1, l.told.dns2});
  }
}

bool helperl2tp::up(const link& l) const {
  if (config_.ipup.empty()) return l.state.up;
  return l.told.up && !l.told.down;
}

helperl2tp::helperl2tp(l2tpdialconfig config)
    : config_(std::move(config)), hooks_([this] { wake_.notify_all(); }) {
  if (config_.watcher) {
    watcher_ = std::thread([this] {
      std::unique_lock<std::mutex> hold(lock_);
      while (!stopping_) {
        wake_.wait_for(hold, std::chrono::seconds(1));
        if (stopping_) break;
        hold.unlock();
        refreshall();
        hold.lock();
      }
    });
  }
}

helperl2tp::~helperl2tp() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  hangupall();
}

void helperl2tp::finish(link& l, int code, const std::string& why) {
  takein(l);
  // pppd first, while xl2tpd still carries its goodbye to the server (xl2tpd would only
  // signal it as it ends itself); then xl2tpd; the SA with strongSwan, which ends once it
  // has been asked to take it down. pppd holds the link until it has ended: the dial
  // ends once every program of it has.
  l.probe.reset();
  std::vector<ownprocess> pppd;
  if (l.xl2tpd && l.xl2tpd->running()) {
    for (const ownprocess& p : processtree(l.xl2tpd->pid())) {
      if (p.pid != l.xl2tpd->pid() && signalown(p, SIGTERM)) pppd.push_back(p);
    }
  }
  endown(pppd, l2tpgrace);
  std::vector<ownprocess> programs = l.processes;
  for (child* c : {l.starter.get(), l.xl2tpd.get()}) {
    // A reaped one's pid may be another process's by now.
    if (!c || !c->running()) continue;
    for (const ownprocess& p : processtree(c->pid())) {
      if (std::find(programs.begin(), programs.end(), p) == programs.end()) programs.push_back(p);
    }
  }
  if (l.xl2tpd) l.xl2tpd->stop(l2tpgrace);
  if (l.starter && l.starter->running()) {
    try {
      child down({config_.ipsec, "down", l.conn}, {"STRONGSWAN_CONF=" + l.strongswanconf.path()},
                 false);
      down.await(ipsecdownwait);
    } catch (const pppderror&) {
    }
  }
  if (l.starter) l.starter->stop(l2tpgrace);
  endown(programs, l2tpgrace);
  l.files.reset();
  l.strongswanconf.remove();
  unlinkfile(l.pidfile);
  unlinkfile(l.control);
  l.told = hooks_.close(l.token, *l.hook);
  if (config_.tunnel) config_.tunnel->release(l.user);
  l.stage = l2tpstage::ended;
  l.state.up = false;
  l.code = code;
  if (config_.owned) config_.owned->drop("l2tp." + l.conn);
  config_.log("L2TP dial of " + l.conn + " ended with code " + std::to_string(code) + ": " + why);
}

bool helperl2tp::advance(link& l) {
  const auto ipsecstarted = [&](const std::string& verb) {
    l.probe = std::make_unique<child>(
        std::vector<std::string>{config_.ipsec, verb, l.conn},
        std::vector<std::string>{"STRONGSWAN_CONF=" + l.strongswanconf.path()}, true);
    l.seen = 0;
  };
  switch (l.stage) {
    case l2tpstage::loading: {
      if (!l.starter->running()) {
        finish(l, ipsecfailurecode, "strongSwan's starter ended");
        return false;
      }
      if (!l.probe) {
        ipsecstarted("statusall");
        return false;
      }
      if (l.probe->running()) return false;
      bool loaded = false;
      for (const std::string& line : l.probe->lines())
        loaded = loaded || line.find(l.conn + ":") != std::string::npos;
      l.probe.reset();
      if (!loaded) return false;  // charon is not up yet or has not been given the conn
      config_.log("L2TP dial of " + l.conn + ": the IPsec connection is loaded; bringing it up");
      ipsecstarted("up");
      l.stage = l2tpstage::ipsecup;
      return true;
    }
    case l2tpstage::ipsecup: {
      const bool running = l.probe->running();
      const auto& lines = l.probe->lines();
      ipsecstep step = ipsecstep::pending;
      for (; l.seen < lines.size() && step == ipsecstep::pending; ++l.seen)
        step = ipseclinestep(lines[l.seen]);
      if (step == ipsecstep::failed) {
        finish(l, ipsecerrorcode(step), "the IPsec step failed");
        return false;
      }
      if (step == ipsecstep::up) {
        l.probe.reset();
        ipsecstarted("status");
        l.stage = l2tpstage::sacheck;
        return true;
      }
      if (!running && l.seen >= lines.size()) {
        finish(l, ipsecfailurecode, "the IPsec step ended without an SA");
        return false;
      }
      return false;
    }
    case l2tpstage::sacheck: {
      if (l.probe->running()) return false;
      bool installed = false;
      for (const std::string& line : l.probe->lines())
        installed = installed || (line.find(l.conn + "{") != std::string::npos &&
                                  line.find("INSTALLED") != std::string::npos);
      l.probe.reset();
      if (!installed) {
        finish(l, ipsecfailurecode, "no IPsec SA is installed");
        return false;
      }
      startxl2tpd(l);
      config_.log("L2TP dial of " + l.conn +
                  ": IPsec is up; started xl2tpd pid=" + std::to_string(l.xl2tpd->pid()));
      return true;
    }
    case l2tpstage::l2tp: {
      takein(l);
      // The options name the password's file before the log file, so pppd has read the
      // password once its log file is there.
      if (l.pppdlog->opened() || l.state.up || l.told.up || l.state.ended) l.files->settled();
      // Under xl2tpd, pppd was seen to take a minute to end after the server turned its
      // password down: the log line that says why ends the dial.
      if (const int code = pppdlogfailure(l.state.signs, up(l) || l.told.up); code != 0) {
        finish(l, code, "pppd's log names the failure");
        return false;
      }
      // xl2tpd would redial at once: a link that went down ends the dial.
      if (l.state.ended || l.told.down || !l.xl2tpd->running()) {
        finish(l, pppderrorcode(pppdend{16, 0, false, up(l) || l.told.up}, l.state.signs),
               l.state.ended ? "pppd ended"
               : l.told.down ? "the link went down"
                             : "xl2tpd ended");
      }
      return false;
    }
    case l2tpstage::ended:
      break;
  }
  return false;
}

void helperl2tp::startxl2tpd(link& l) {
  l.xl2tpd = std::make_unique<child>(
      std::vector<std::string>{config_.xl2tpd, "-D", "-c", l.files->xl2tpdconfig(), "-s",
                               l.files->xl2tpdconfig() + ".none", "-p", l.pidfile, "-C", l.control},
      std::vector<std::string>{}, false);
  l.stage = l2tpstage::l2tp;
}

void helperl2tp::refresh(link& l) {
  if (l.stage == l2tpstage::ended) return;
  if (l.client->ended()) {
    // Nothing it set up may outlive the client, a kill -9 included.
    finish(l, pppderrorcode(pppdend{16, 0, false, up(l)}, 0), "the client that dialled ended");
    return;
  }
  try {
    while (advance(l)) {
    }
  } catch (const pppderror& e) {
    // Only the IPsec step's own failures are 789; a plain dial has none.
    finish(l, l.stage == l2tpstage::sacheck || !l.starter ? 633 : ipsecfailurecode, e.what());
    return;
  }
  if (l.stage == l2tpstage::ended) return;
  record(l);
  const auto elapsed = config_.now() - l.started;
  if (l.stage != l2tpstage::l2tp && elapsed >= ipsecwatchdog) {
    finish(l, ipsecfailurecode, "the IPsec step did not end in time");
  } else if (l.stage == l2tpstage::l2tp && !up(l) && elapsed >= dialwatchdog) {
    finish(l, pppderrorcode(pppdend{16, 0, false, false}, l.state.signs),
           "the link did not come up in time");
  }
}

void helperl2tp::refreshall() {
  const std::lock_guard<std::mutex> hold(lock_);
  for (auto& [user, l] : links_) refresh(*l);
}

void helperl2tp::hangupall() {
  const std::lock_guard<std::mutex> hold(lock_);
  for (auto& [user, l] : links_) {
    if (l->stage != l2tpstage::ended)
      finish(*l, pppderrorcode(pppdend{16, 0, false, up(*l)}, 0), "hung up");
  }
}

bool helperl2tp::busy(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = links_.find(user);
  if (it == links_.end()) return false;
  refresh(*it->second);
  return it->second->stage != l2tpstage::ended;
}

bool helperl2tp::has(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  return links_.count(user) != 0;
}

helperreply helperl2tp::dial(uid_t user, helperfields& fields, pid_t client) {
  struct wiper {
    helperfields& fields;
    ~wiper() {
      for (auto& [key, value] : fields)
        if (key == "password" || key == "psk") wipe(value);
    }
  } guard{fields};

  for (const auto& [key, value] : fields) {
    if (key != "type" && key != "entry" && key != "server" && key != "user" && key != "password" &&
        key != "psk" && key != "encryption" && key != "options") {
      return helperservice::refusal("unknown-key", "unknown key " + key);
    }
  }
  for (const char* key : {"entry", "server", "user", "password"}) {
    if (!helperfield(fields, key))
      return helperservice::refusal("missing", "missing " + std::string(key));
  }
  rasentry entry;
  entry.VpnStrategy = vpnL2tpOnly;
  entry.PType = typeVNP;
  entry.protocols = rasnpip;
  if (const std::string* v = helperfield(fields, "encryption")) {
    const auto n = helpernumber(*v, 0, 3);
    if (!n) return helperservice::refusal("bad-value", "encryption is not a number from 0 to 3");
    entry.EncryptionType = static_cast<int>(*n);
  }
  if (const std::string* v = helperfield(fields, "options")) {
    const auto n = helpernumber(*v, 0, std::numeric_limits<std::uint32_t>::max());
    if (!n) return helperservice::refusal("bad-value", "options is not a 32-bit number");
    entry.options = static_cast<std::uint32_t>(*n);
  }
  pppdcall call;
  call.entryname = *helperfield(fields, "entry");
  call.username = *helperfield(fields, "user");
  call.server = *helperfield(fields, "server");
  if (!ipv4value(call.server)) {
    return helperservice::refusal("bad-value", "server is not a dotted IPv4 address");
  }
  // Names the helper makes, so no text of the user's reaches xl2tpd or strongSwan.
  l2tpcall l2tp;
  l2tp.entryname = "quorvin-" + std::to_string(user);
  l2tp.server = call.server;
  l2tp.autodial = true;
  // Without a key the line is plain L2TP: xl2tpd dials the server with no IPsec step.
  const bool ipsec = helperfield(fields, "psk") != nullptr;
  std::string password;
  for (auto& [key, value] : fields) {
    if (key == "password") password.swap(value);
    if (key == "psk") l2tp.psk.swap(value);
  }
  struct secrets {
    std::string& password;
    std::string& psk;
    ~secrets() {
      wipe(password);
      wipe(psk);
    }
  } secretsguard{password, l2tp.psk};

  const std::lock_guard<std::mutex> hold(lock_);
  auto& slot = links_[user];
  if (slot) {
    refresh(*slot);
    if (slot->stage != l2tpstage::ended)
      return helperservice::refusal("in-use", "a dial of this user is running");
  }
  // The default route is the machine's: one user's tunnel at a time. The server stays
  // outside it from before IKE or L2TP sends its first packet.
  if (config_.tunnel && !config_.tunnel->claim(user, *ipv4value(call.server))) {
    if (!slot) links_.erase(user);
    return tunnelbusy();
  }
  auto l = std::make_unique<link>();
  l->conn = l2tp.entryname;
  l->user = user;
  l->client = std::make_unique<clientwatch>(client);
  // Known before pppd starts: its ip-up may come at once.
  const auto token = hooks_.open(l->hook);
  if (!token) {
    if (config_.tunnel) config_.tunnel->release(user);
    if (!slot) links_.erase(user);
    return helperservice::refusal("failed", "no random token can be made");
  }
  l->token = *token;
  call.ipupscript = config_.ipup;
  call.ipdownscript = config_.ipdown;
  call.routesbypolicy = config_.tunnel != nullptr;
  call.pppdversion = config_.pppdversion;
  // The hooks find the helper by the word pppd hands them, which only the helper writes.
  call.ipparam = hookparam(l->token, config_.socket);
  // Drops what the dial holds when it fails before it runs.
  const auto unwind = [&] {
    hooks_.close(l->token, *l->hook);
    if (config_.tunnel) config_.tunnel->release(user);
    if (config_.owned) config_.owned->drop("l2tp." + l->conn);
    if (!slot) links_.erase(user);
  };
  try {
    l->folder = std::make_unique<pppdfolder>(config_.folder);
    // The writers' errors name the value, never repeat it.
    if (ipsec && l2tp.psk.empty()) throw pppderror("the pre-shared key is empty");
    l->files = std::make_unique<l2tpfiles>(*l->folder, entry, call, l2tp, password);
    // strongSwan reads this dial's key from a file of ours, not from the system's.
    if (ipsec) {
      l->strongswanconf = pppdfile(*l->folder,
                                   "charon {\n\tplugins {\n\t\tstroke {\n\t\t\tsecrets_file = " +
                                       l->files->ipsecsecrets() + "\n\t\t}\n\t}\n}\n",
                                   "strongswan");
    }
    l->pidfile = config_.folder + "/" + l->conn + ".xl2tpd.pid";
    l->control = config_.folder + "/" + l->conn + ".xl2tpd.control";
    l->pppdlog = std::make_unique<pppdlogreader>(l->files->pppdlog());
    record(*l);
  } catch (const pppderror& e) {
    unwind();
    return helperservice::refusal("bad-value", e.what());
  }
  try {
    l->started = config_.now();
    if (ipsec) {
      l->starter = std::make_unique<child>(
          std::vector<std::string>{config_.starter, "--nofork", "--conf", l->files->ipsecconfig()},
          std::vector<std::string>{"STRONGSWAN_CONF=" + l->strongswanconf.path()}, false);
    } else {
      startxl2tpd(*l);
    }
  } catch (const pppderror& e) {
    unwind();
    return helperservice::refusal("failed", e.what());
  }
  record(*l);
  if (ipsec) {
    config_.log("L2TP dial for uid=" + std::to_string(user) +
                " started strongSwan's starter pid=" + std::to_string(l->starter->pid()));
  } else {
    config_.log("L2TP dial for uid=" + std::to_string(user) +
                " without IPsec started xl2tpd pid=" + std::to_string(l->xl2tpd->pid()));
  }
  slot = std::move(l);
  wake_.notify_all();
  helperreply r;
  r.lines.push_back(helperformat("ok", {{"state", "dialling"}}));
  return r;
}

helperreply helperl2tp::status(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = links_.find(user);
  if (it == links_.end()) return noneanswer();
  link& l = *it->second;
  refresh(l);
  // With hooks, the link's addresses are those ip-up was handed.
  const bool hooked = !config_.ipup.empty();
  const hookreport& h = l.told;
  const l2tplinkstate& s = l.state;
  return statusanswer({l.stage == l2tpstage::ended, up(l), l.code, hooked ? h.ifname : s.ifname,
                       hooked ? h.local : s.local, hooked ? h.remote : s.remote,
                       hooked ? h.dns1 : s.dns1, hooked ? h.dns2 : s.dns2, h.sent, h.received,
                       h.time});
}

helperreply helperl2tp::hangup(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = links_.find(user);
  if (it == links_.end()) return noneanswer();
  link& l = *it->second;
  refresh(l);
  if (l.stage != l2tpstage::ended)
    finish(l, pppderrorcode(pppdend{16, 0, false, up(l)}, l.state.signs), "hung up");
  return endedanswer(l.code);
}

helperreply helperl2tp::stats(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = links_.find(user);
  if (it == links_.end()) return helperservice::refusal("failed", "no link is up");
  link& l = *it->second;
  refresh(l);
  return statsanswer(config_.netfolder, up(l),
                     config_.ipup.empty() ? l.state.ifname : l.told.ifname);
}

helperreply helperl2tp::readiness(bool ipsec) {
  std::vector<l2tpproblem> problems;
  const struct {
    const std::string& path;
    const char* english;
    const char* chinese;
  } programs[] = {
      {config_.xl2tpd, "xl2tpd is not installed (Debian package \"xl2tpd\").",
       "未安装 xl2tpd（Debian 软件包“xl2tpd”）。"},
      {config_.ipsec,
       "strongSwan's ipsec command is not installed (Debian package \"strongswan-starter\").",
       "未安装 strongSwan 的 ipsec 命令（Debian 软件包“strongswan-starter”）。"},
      {config_.starter,
       "strongSwan's starter is not installed (Debian package \"strongswan-starter\").",
       "未安装 strongSwan 的 starter（Debian 软件包“strongswan-starter”）。"},
      {config_.charon,
       "strongSwan's IKE daemon charon is not installed (Debian package \"strongswan-charon\").",
       "未安装 strongSwan 的 IKE 守护进程 charon（Debian 软件包“strongswan-charon”）。"},
  };
  // strongSwan matters only to a dial with a pre-shared key.
  for (const auto& p : programs) {
    if ((ipsec || &p == &programs[0]) && !executable(p.path))
      problems.push_back({p.english, p.chinese});
  }
  bool dialling = false;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    for (auto& [user, l] : links_) {
      refresh(*l);
      dialling = dialling || l->stage != l2tpstage::ended;
    }
  }
  // The helper runs strongSwan and xl2tpd for each dial itself; while one of its own
  // dials runs, the ports are its own.
  if (!dialling) {
    if (ipsec && udpportbound(config_.udptables, 500))
      problems.push_back(
          {"Another IKE daemon holds UDP port 500 (is the strongswan-starter service "
           "running? Stop it: systemctl stop strongswan-starter). quorvin-helper runs "
           "strongSwan for the dial itself.",
           "另一个 IKE 守护进程占用了 UDP 500 端口（strongswan-starter 服务是否在运行？请停止它："
           "systemctl stop strongswan-starter）。quorvin-helper 会为拨号自行运行 strongSwan。"});
    if (udpportbound(config_.udptables, 1701))
      problems.push_back(
          {"Another L2TP daemon holds UDP port 1701 (is the xl2tpd service running? Stop it: "
           "systemctl stop xl2tpd). quorvin-helper runs xl2tpd for the dial itself.",
           "另一个 L2TP 守护进程占用了 UDP 1701 端口（xl2tpd 服务是否在运行？请停止它："
           "systemctl stop xl2tpd）。quorvin-helper 会为拨号自行运行 xl2tpd。"});
  }
  helperreply r;
  r.lines.push_back(helperformat("ok", {{"ready", problems.empty() ? "yes" : "no"},
                                        {"count", std::to_string(problems.size())}}));
  for (const l2tpproblem& p : problems)
    r.lines.push_back(helperformat("problem", {{"text", p.english}, {"chinese", p.chinese}}));
  return r;
}

}  // namespace quorvin
