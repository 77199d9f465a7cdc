/*
 * Runs at most one pppd-driven PPTP dial per user. A dial validates its fields, claims the tunnel,
 * opens a hook token, writes pppd's options and starts pppd with the password. Links live in
 * links_ under lock_. Every public call, and a watcher thread woken by hook reports or each
 * second, refreshes them under that lock. A refresh takes in the hook report, polls pppd, and ends
 * a link whose pppd exited, whose client ended, whose link went down, or that did not come up
 * within dialwatchdog. Ending a link releases the tunnel and drops its ledger entry.
 */
#include "helper/helperdialer.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "helper/helperservice.h"
#include "helper/ledger.h"
#include "helper/ownprocesses.h"
#include "helper/pppdrun.h"
#include "helper/tunnelrouting.h"

namespace quorvin {

// Ended links stay in links_, so status and hangup can still report their code until the user's
// next dial replaces them.
struct helperdialer::link {
  std::unique_ptr<pppdrun> run;
  std::chrono::steady_clock::time_point started;
  pid_t pid = -1;
  bool ended = false;
  int code = 0;
  bool up = false;
  std::string token;
  // Handed to hooks_.open and read back through hooks_.read; seen is the copy taken under lock_.
  std::shared_ptr<hookreport> hook = std::make_shared<hookreport>();
  hookreport seen;                        // the hook's report as last taken in
  bool tunnelled = false;  // the tunnel's routes point at its link
  uid_t user = 0;
  std::unique_ptr<clientwatch> client;  // the process that dialled
  std::vector<ownprocess> processes;  // pppd and its descendants as last seen
};

namespace {

std::string ledgerowner(uid_t user) {
  // One ledger key per user, e.g. uid 1000 gives pptp.1000.
  return "pptp." + std::to_string(user);
}

// What is still there of `seen`, and `now` besides.
std::vector<ownprocess> merged(const std::vector<ownprocess>& seen, std::vector<ownprocess> now) {
  // A process seen before that still exists but is no longer found under pppd's pid stays tracked.
  for (const ownprocess& p : seen) {
    if (std::find(now.begin(), now.end(), p) == now.end() && stillthere(p)) now.push_back(p);
  }
  return now;
}

}  // namespace

void helperdialer::record(uid_t user, link& l) {
  // Runs only with a ledger and a running link; set replaces the user's whole entry with the
  // options file and current processes.
  if (!config_.owned || l.ended) return;
  l.processes = merged(l.processes, processtree(l.pid));
  ledgerentry e;
  if (!l.run->optionspath().empty()) e.files.push_back(l.run->optionspath());
  e.processes = l.processes;
  config_.owned->set(ledgerowner(user), std::move(e));
}

helperdialer::helperdialer(dialerconfig config)
    : config_(std::move(config)), hooks_([this] { wake_.notify_all(); }) {
  if (config_.watcher) {
    watcher_ = std::thread([this] {
      std::unique_lock<std::mutex> hold(lock_);
      while (!stopping_) {
        wake_.wait_for(hold, std::chrono::seconds(1));
        if (stopping_) break;
        // lock_ is released around refreshall, which takes the non-recursive mutex itself.
        hold.unlock();
        refreshall();
        hold.lock();
      }
    });
  }
}

helperdialer::~helperdialer() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    // stopping_ is set under the lock, so the watcher cannot miss it between its check and its
    // wait.
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  // The watcher is joined first, so hanging up never runs beside a refresh.
  hangupall();
}

void helperdialer::takereport(link& l) {
  l.seen = hooks_.read(*l.hook);
  // Before pppd is reaped: whether the link was up decides the code of its end.
  if (l.seen.up) l.run->markup();
  // tunnelled makes linkup run once per link, and only while the link is up and not yet down.
  if (l.seen.up && !l.seen.down && !l.tunnelled && config_.tunnel) {
    l.tunnelled = true;
    config_.tunnel->linkup(l.user, l.seen.ifname, {l.seen.dns1, l.seen.dns2});
  }
}

void helperdialer::finish(link& l, bool hangup) {
  takereport(l);
  // An ip-down program still reports while pppd closes the link.
  if (hangup) l.run->hangup();
  // Closing the token takes the final report written during the hang-up.
  l.seen = hooks_.close(l.token, *l.hook);
  l.ended = true;
  l.up = false;
  // The code is read after the hang-up, so it reflects how pppd actually ended.
  l.code = l.run->errorcode();
  if (config_.tunnel) config_.tunnel->release(l.user);
  if (config_.owned) config_.owned->drop(ledgerowner(l.user));
  config_.log("dial of pid=" + std::to_string(l.pid) + " ended with code " +
              std::to_string(l.code));
}

void helperdialer::refresh(link& l) {
  // Checks in order: pppd already exited ends without a hang-up; an ended client, a link gone
  // down, or no link up within dialwatchdog of the start each hang up.
  if (l.ended) return;
  // The link's state comes from the hooks; how it ended, from pppd's log and exit.
  takereport(l);
  l.run->poll();
  if (!l.run->running()) {
    finish(l, false);
    return;
  }
  if (l.client->ended()) {
    // Nothing it set up may outlive the client, a kill -9 included.
    config_.log("the client that dialled for uid=" + std::to_string(l.user) + " has ended");
    finish(l, true);
    return;
  }
  if (l.seen.down) {
    // pppd ends once its ip-down program has; one that stays is hung up.
    if (!l.run->waitfor(pppdgrace)) config_.log("pppd stays after its link went down");
    finish(l, true);
    return;
  }
  l.up = l.seen.up;
  record(l.user, l);
  if (!l.up && config_.now() - l.started >= dialwatchdog) {
    config_.log("dial of pid=" + std::to_string(l.pid) + " did not come up in time");
    finish(l, true);
  }
}

void helperdialer::refreshall() {
  const std::lock_guard<std::mutex> hold(lock_);
  // Every caller of refresh holds lock_, as here.
  for (auto& [user, l] : links_) refresh(*l);
}

void helperdialer::hangupall() {
  const std::lock_guard<std::mutex> hold(lock_);
  for (auto& [user, l] : links_) {
    if (!l->ended) finish(*l, true);
  }
}

helperreply helperdialer::dial(uid_t user, helperfields& fields, pid_t client) {
  // The password is located first, so the wiper clears it on every return path, refusals included.
  std::string* password = nullptr;
  for (auto& [key, value] : fields) {
    if (key == "password") password = &value;
  }
  struct wiper {
    std::string* secret;
    ~wiper() {
      if (secret) wipe(*secret);
    }
  } guard{password};

  // Unknown keys and then missing ones are refused before any state changes.
  for (const auto& [key, value] : fields) {
    if (key != "entry" && key != "server" && key != "user" && key != "password" &&
        key != "encryption" && key != "options") {
      return helperservice::refusal("unknown-key", "unknown key " + key);
    }
  }
  for (const char* key : {"entry", "server", "user", "password"}) {
    if (!helperfield(fields, key))
      return helperservice::refusal("missing", "missing " + std::string(key));
  }
  rasentry entry;
  entry.VpnStrategy = vpnPptpOnly;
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
  call.pptp = config_.pptp;
  call.passwordfd = pppdpasswordfd;
  call.logfd = pppdlogfd;
  call.ipupscript = config_.ipup;
  call.ipdownscript = config_.ipdown;
  call.routesbypolicy = config_.tunnel != nullptr;
  call.pppdversion = config_.pppdversion;
  const auto server = ipv4value(call.server);
  if (!server) {
    return helperservice::refusal("bad-value", "server is not a dotted IPv4 address");
  }

  // Validation ran without the lock; from here every change to links_ is serialized.
  const std::lock_guard<std::mutex> hold(lock_);
  // operator[] inserts an empty slot for a new user; each failure path below erases it when it is
  // still empty, so no null entries remain.
  auto& slot = links_[user];
  if (slot) {
    // Refreshing first lets a link that has just ended be replaced by this dial.
    refresh(*slot);
    if (!slot->ended) return helperservice::refusal("in-use", "a dial of this user is running");
  }
  // The default route is the machine's: one user's tunnel at a time. The server stays
  // outside it from before pptp sends its first packet.
  if (config_.tunnel && !config_.tunnel->claim(user, *server)) {
    if (!slot) links_.erase(user);
    return tunnelbusy();
  }
  auto l = std::make_unique<link>();
  l->user = user;
  l->client = std::make_unique<clientwatch>(client);
  // Known before pppd starts: its ip-up may come at once.
  const auto token = hooks_.open(l->hook);
  if (!token) {
    // The failure paths undo in reverse order of what was taken: hook token, tunnel claim, empty
    // slot.
    if (config_.tunnel) config_.tunnel->release(user);
    if (!slot) links_.erase(user);
    return helperservice::refusal("failed", "no random token can be made");
  }
  l->token = *token;
  // The hooks find the helper by the word pppd hands them, which only the helper writes.
  call.ipparam = hookparam(l->token, config_.socket);
  try {
    // The folder is made on the first dial and kept for later ones.
    if (!folder_) folder_ = std::make_unique<pppdfolder>(config_.folder);
    // The writer's errors name the value, never repeat it.
    pppdfile options(*folder_, pppdoptions(entry, call));
    l->run = std::make_unique<pppdrun>(config_.pppd, std::move(options), *password);
    if (!config_.ipup.empty()) l->run->upbyhooks();
  } catch (const pppderror& e) {
    // The hook token, tunnel claim and empty slot taken so far are given back before refusing.
    hooks_.close(l->token, *l->hook);
    if (config_.tunnel) config_.tunnel->release(user);
    if (!slot) links_.erase(user);
    return helperservice::refusal("bad-value", e.what());
  }
  l->pid = l->run->pid();
  l->started = config_.now();
  // The ledger knows pppd's pid from the moment it starts.
  record(user, *l);
  config_.log("dial for uid=" + std::to_string(user) +
              " started pppd pid=" + std::to_string(l->pid));
  // Assigning the slot destroys any earlier, ended link of this user.
  slot = std::move(l);
  wake_.notify_all();
  helperreply r;
  r.lines.push_back(helperformat("ok", {{"state", "dialling"}}));
  return r;
}

helperreply helperdialer::status(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = links_.find(user);
  // A user who never dialled gets the none answer; an ended link is still reported with its code.
  if (it == links_.end()) return noneanswer();
  link& l = *it->second;
  refresh(l);
  return statusanswer({l.ended, l.up, l.code, l.seen.ifname, l.seen.local, l.seen.remote,
                       l.seen.dns1, l.seen.dns2, l.seen.sent, l.seen.received, l.seen.time});
}

helperreply helperdialer::hangup(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = links_.find(user);
  if (it == links_.end()) return noneanswer();
  link& l = *it->second;
  refresh(l);
  // A link that had already ended answers with its stored code, without a second finish.
  if (!l.ended) finish(l, true);
  return endedanswer(l.code);
}

bool helperdialer::busy(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = links_.find(user);
  if (it == links_.end()) return false;
  refresh(*it->second);
  return !it->second->ended;
}

helperreply helperdialer::stats(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  auto it = links_.find(user);
  // Only a user with no link at all is refused; an ended link is passed on as not up.
  if (it == links_.end()) return helperservice::refusal("failed", "no link is up");
  link& l = *it->second;
  refresh(l);
  return statsanswer(config_.netfolder, l.up, l.seen.ifname);
}

}  // namespace quorvin
