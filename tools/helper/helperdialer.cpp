#include "helperdialer.h"

#include <fstream>
#include <limits>

#include "helperservice.h"
#include "platform/linux/ppp/pppdrun.h"
#include "platform/routetable.h"

namespace quorvin {

namespace {

// The word after `phrase` in a pppd log line, or nothing.
std::optional<std::string> wordafter(const std::string& line, std::string_view phrase) {
  const std::size_t at = line.find(phrase);
  if (at == std::string::npos) return std::nullopt;
  std::size_t from = line.find_first_not_of(' ', at + phrase.size());
  if (from == std::string::npos) return std::nullopt;
  const std::size_t to = line.find_first_of(" \t", from);
  return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

std::optional<std::uint64_t> counter(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  return helpernumber(text, 0, std::numeric_limits<std::uint64_t>::max() / 10);
}

}  // namespace

struct helperdialer::link {
  std::unique_ptr<pppdrun> run;
  std::chrono::steady_clock::time_point started;
  pid_t pid = -1;
  bool ended = false;
  int code = 0;
  bool up = false;
  std::string ifname, local, remote, dns1, dns2;
};

helperdialer::helperdialer(dialerconfig config) : config_(std::move(config)) {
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

helperdialer::~helperdialer() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  hangupall();
}

void helperdialer::finish(link& l, bool hangup) {
  if (hangup) l.run->hangup();
  l.ended = true;
  l.up = false;
  l.code = l.run->errorcode();
  config_.log("dial of pid=" + std::to_string(l.pid) + " ended with code " +
              std::to_string(l.code));
}

void helperdialer::refresh(link& l) {
  if (l.ended) return;
  l.run->poll();
  for (const std::string& line : l.run->log()) {
    if (auto w = wordafter(line, "Using interface"); w && helperifname(*w)) l.ifname = *w;
    const std::pair<std::string_view, std::string*> addresses[] = {
        {"local  IP address", &l.local},
        {"remote IP address", &l.remote},
        {"primary   DNS address", &l.dns1},
        {"secondary DNS address", &l.dns2}};
    for (const auto& [phrase, field] : addresses) {
      if (auto w = wordafter(line, phrase); w && ipv4value(*w)) *field = *w;
    }
  }
  if (!l.run->running()) {
    finish(l, false);
    return;
  }
  l.up = !l.local.empty();
  if (!l.up && config_.now() - l.started >= dialwatchdog) {
    config_.log("dial of pid=" + std::to_string(l.pid) + " did not come up in time");
    finish(l, true);
  }
}

void helperdialer::refreshall() {
  const std::lock_guard<std::mutex> hold(lock_);
  for (auto& [user, l] : links_) refresh(*l);
}

void helperdialer::hangupall() {
  const std::lock_guard<std::mutex> hold(lock_);
  for (auto& [user, l] : links_) {
    if (!l->ended) finish(*l, true);
  }
}

helperreply helperdialer::dial(uid_t user, helperfields& fields) {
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
  if (!ipv4value(call.server)) {
    return helperservice::refusal("bad-value", "server is not a dotted IPv4 address");
  }

  const std::lock_guard<std::mutex> hold(lock_);
  auto& slot = links_[user];
  if (slot) {
    refresh(*slot);
    if (!slot->ended) return helperservice::refusal("in-use", "a dial of this user is running");
  }
  try {
    if (!folder_) folder_ = std::make_unique<pppdfolder>(config_.folder);
    // The writer's errors name the value, never repeat it.
    pppdfile options(*folder_, pppdoptions(entry, call));
    auto l = std::make_unique<link>();
    l->run = std::make_unique<pppdrun>(config_.pppd, std::move(options), *password);
    l->pid = l->run->pid();
    l->started = config_.now();
    config_.log("dial for uid=" + std::to_string(user) +
                " started pppd pid=" + std::to_string(l->pid));
    slot = std::move(l);
  } catch (const pppderror& e) {
    if (!slot) links_.erase(user);
    return helperservice::refusal("bad-value", e.what());
  }
  wake_.notify_all();
  helperreply r;
  r.lines.push_back(helperformat("ok", {{"state", "dialling"}}));
  return r;
}

helperreply helperdialer::status(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  helperreply r;
  auto it = links_.find(user);
  if (it == links_.end()) {
    r.lines.push_back(helperformat("ok", {{"state", "none"}}));
    return r;
  }
  link& l = *it->second;
  refresh(l);
  if (l.ended) {
    r.lines.push_back(helperformat("ok", {{"state", "ended"}, {"code", std::to_string(l.code)}}));
  } else if (l.up) {
    helperfields f{{"state", "up"}};
    for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"ifname", l.ifname},
                                     {"local", l.local},
                                     {"remote", l.remote},
                                     {"dns1", l.dns1},
                                     {"dns2", l.dns2}}) {
      if (!value.empty()) f.emplace_back(key, value);
    }
    r.lines.push_back(helperformat("ok", f));
  } else {
    r.lines.push_back(helperformat("ok", {{"state", "dialling"}}));
  }
  return r;
}

helperreply helperdialer::hangup(uid_t user) {
  const std::lock_guard<std::mutex> hold(lock_);
  helperreply r;
  auto it = links_.find(user);
  if (it == links_.end()) {
    r.lines.push_back(helperformat("ok", {{"state", "none"}}));
    return r;
  }
  link& l = *it->second;
  refresh(l);
  if (!l.ended) finish(l, true);
  r.lines.push_back(helperformat("ok", {{"state", "ended"}, {"code", std::to_string(l.code)}}));
  return r;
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
  if (it == links_.end()) return helperservice::refusal("failed", "no link is up");
  link& l = *it->second;
  refresh(l);
  if (!l.up || l.ifname.empty()) return helperservice::refusal("failed", "no link is up");
  const std::string base = config_.netfolder + "/" + l.ifname + "/statistics/";
  const auto sent = counter(base + "tx_bytes");
  const auto received = counter(base + "rx_bytes");
  if (!sent || !received)
    return helperservice::refusal("failed", "the link's counters cannot be read");
  helperreply r;
  r.lines.push_back(helperformat(
      "ok", {{"sent", std::to_string(*sent)}, {"received", std::to_string(*received)}}));
  return r;
}

}  // namespace quorvin
