/*
 * Runs at most one pppd dial per user id and follows it to its end. dial checks the fields, writes
 * an options file, pins a host route to the server, registers a random token and starts pppd; the
 * ip-up and ip-down programs then report back through linkup and linkdown by quoting that token,
 * which fills the dial's shared hookreport. refresh, called by each query and by an optional
 * watcher thread each second or when woken, copies that report, polls pppd and calls finish when
 * pppd has exited, the link went down or the watchdog expired. lock_ guards links_ and hooklock_
 * guards tokens_ and the reports; where both are held, lock_ is taken first.
 */
#include "helperdialer.h"

#include <sys/random.h>

#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <limits>

#include "helperservice.h"
#include "platform/linux/ppp/pppdrun.h"
#include "platform/routetable.h"

namespace quorvin {

namespace {

// A fresh dial token: 128 random bits as 32 lowercase hex digits.
std::optional<std::string> newtoken() {
  // 16 bytes give the 128 bits.
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked or be interrupted; EINTR is retried and the loop
    // runs until all 16 are filled, while an error or a zero return gives no token.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    // Each byte becomes two digits, high half first, e.g. byte 0x3c gives "3c".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

bool tokenform(const std::string& text) {
  // Accepts exactly the form newtoken makes; uppercase digits are refused.
  if (text.size() != 32) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Checks a hook's fields: only `allowed` keys, the required ones present, each value in
// its form. Empty when they are fine, else the refusal's code and text.
std::optional<std::pair<std::string, std::string>> hookfault(
    const helperfields& fields, std::initializer_list<std::string_view> allowed,
    std::initializer_list<std::string_view> required) {
  // Three passes in order, unknown keys, then missing keys, then values, so the first failing pass
  // decides the refusal's code.
  for (const auto& [key, value] : fields) {
    bool known = false;
    for (const auto a : allowed) known = known || key == a;
    if (!known) return std::pair<std::string, std::string>{"unknown-key", "unknown key " + key};
  }
  for (const auto r : required)
    if (!helperfield(fields, r))
      return std::pair<std::string, std::string>{"missing", "missing " + std::string(r)};
  // Keys outside the listed ones reach here only if allowed, and they are not checked for form.
  for (const auto& [key, value] : fields) {
    bool ok = true;
    if (key == "token") {
      ok = tokenform(value);
    } else if (key == "ifname") {
      ok = helperifname(value);
    } else if (key == "local" || key == "remote" || key == "dns1" || key == "dns2") {
      ok = ipv4value(value).has_value();
    } else if (key == "sent" || key == "received") {
      ok = helpernumber(value, 0, std::numeric_limits<std::uint64_t>::max() / 10).has_value();
    } else if (key == "time") {
      ok = helpernumber(value, 0, std::numeric_limits<std::uint32_t>::max()).has_value();
    }
    if (!ok) return std::pair<std::string, std::string>{"bad-value", key + " is not in its form"};
  }
  return std::nullopt;
}

bool loopback(std::uint32_t address) {
  return (ipv4tohost(address) >> 24) == 127;
}

std::optional<std::uint64_t> counter(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  // Only the first whitespace-separated word counts; a missing or empty file gives no value.
  if (!(in >> text)) return std::nullopt;
  return helpernumber(text, 0, std::numeric_limits<std::uint64_t>::max() / 10);
}

}  // namespace

// What a dial's ip-up and ip-down programs said.
struct helperdialer::hookreport {
  // Set by linkup and linkdown; the strings are the hooks' texts as given, empty when not
  // reported.
  bool up = false;
  bool down = false;
  std::string ifname, local, remote, dns1, dns2;
  std::string sent, received, time;
};

struct helperdialer::link {
  std::unique_ptr<pppdrun> run;
  std::chrono::steady_clock::time_point started;
  pid_t pid = -1;
  bool ended = false;
  int code = 0;
  bool up = false;
  std::string token;
  // Shared with tokens_ so hook calls can write it holding only hooklock_, without lock_.
  std::shared_ptr<hookreport> hook = std::make_shared<hookreport>();
  // Copied under hooklock_ so the rest of refresh can read it without that lock.
  hookreport seen;                        // the hook's report as last taken in
  std::optional<ipforwardrow> hostroute;  // the host route to the server this dial added
};

helperdialer::helperdialer(dialerconfig config) : config_(std::move(config)) {
  if (config_.watcher) {
    // Waits at most a second or until notified by dial, linkup or linkdown; lock_ is dropped
    // around refreshall because refreshall takes it itself.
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
    // Set under lock_ so the watcher cannot miss it between its check and its wait.
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined before hangupall so no refresh of the watcher runs while the links are finished or
  // after they are gone.
  if (watcher_.joinable()) watcher_.join();
  hangupall();
}

void helperdialer::takereport(link& l) {
  {
    const std::lock_guard<std::mutex> hold(hooklock_);
    l.seen = *l.hook;
  }
  // Before pppd is reaped: whether the link was up decides the code of its end.
  if (l.seen.up) l.run->markup();
}

void helperdialer::finish(link& l, bool hangup) {
  takereport(l);
  // An ip-down program still reports while pppd closes the link.
  if (hangup) l.run->hangup();
  {
    const std::lock_guard<std::mutex> hold(hooklock_);
    // Once erased, any later hook call with this token is refused as matching no live dial.
    tokens_.erase(l.token);
    // Copied again after the hangup so counters an ip-down program sent while pppd closed the link
    // are kept.
    l.seen = *l.hook;
  }
  l.ended = true;
  l.up = false;
  // Read after pppd has exited or been hung up, and after markup, which can change this code.
  l.code = l.run->errorcode();
  if (l.hostroute && config_.routes) {
    const int result = config_.routes->deleteroute(*l.hostroute);
    // ESRCH means the route is already gone and is not logged.
    if (result != 0 && result != ESRCH)
      config_.log("the host route to the server was not removed: error " + std::to_string(result));
    l.hostroute.reset();
  }
  config_.log("dial of pid=" + std::to_string(l.pid) + " ended with code " +
              std::to_string(l.code));
}

void helperdialer::refresh(link& l) {
  // An ended link keeps its last report and code for status and hangup.
  if (l.ended) return;
  // The link's state comes from the hooks; how it ended, from pppd's log and exit.
  takereport(l);
  l.run->poll();
  if (!l.run->running()) {
    finish(l, false);
    return;
  }
  if (l.seen.down) {
    // pppd ends once its ip-down program has; one that stays is hung up.
    if (!l.run->waitfor(pppdgrace)) config_.log("pppd stays after its link went down");
    finish(l, true);
    return;
  }
  l.up = l.seen.up;
  // Measured from l.started with config_.now(): once dialwatchdog has passed without an ip-up, the
  // dial is hung up.
  if (!l.up && config_.now() - l.started >= dialwatchdog) {
    config_.log("dial of pid=" + std::to_string(l.pid) + " did not come up in time");
    finish(l, true);
  }
}

void helperdialer::refreshall() {
  const std::lock_guard<std::mutex> hold(lock_);
  // refresh may wait on pppd while lock_ is held, so every other call waits as well.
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
  // If "password" appears more than once, the last one is used.
  for (auto& [key, value] : fields) {
    if (key == "password") password = &value;
  }
  struct wiper {
    std::string* secret;
    ~wiper() {
      // Calls wipe on the password on every return path, refusals included.
      if (secret) wipe(*secret);
    }
  } guard{password};

  // Refuses any key outside the six before anything else is read.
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
  const auto server = ipv4value(call.server);
  if (!server) {
    return helperservice::refusal("bad-value", "server is not a dotted IPv4 address");
  }

  // Held to the end, so two dials of one user cannot both pass the in-use check.
  const std::lock_guard<std::mutex> hold(lock_);
  // operator[] inserts an empty slot for a new user; the failure paths erase it again so no empty
  // entry remains, while an ended earlier link is left in place.
  auto& slot = links_[user];
  if (slot) {
    refresh(*slot);
    if (!slot->ended) return helperservice::refusal("in-use", "a dial of this user is running");
  }
  auto l = std::make_unique<link>();
  const auto token = newtoken();
  if (!token) {
    if (!slot) links_.erase(user);
    return helperservice::refusal("failed", "no random token can be made");
  }
  l->token = *token;
  // The hooks find the helper by the word pppd hands them, which only the helper writes.
  call.ipparam = l->token;
  // e.g. a token plus ":" plus the socket path when the helper listens on a socket other than the
  // default.
  if (config_.socket != defaulthelpersocket) call.ipparam += ":" + config_.socket;
  // Before the tunnel's default route replaces the old one: the server stays reachable
  // the old way.
  try {
    // Made once on the first dial and reused by later ones.
    if (!folder_) folder_ = std::make_unique<pppdfolder>(config_.folder);
    // The writer's errors name the value, never repeat it.
    pppdfile options(*folder_, pppdoptions(entry, call));
    // No route is pinned when no route table is configured, for loopback servers, or when the
    // server already has a non-default route.
    l->hostroute = addhostroute(*server);
    {
      // Known before pppd starts: its ip-up may come at once.
      const std::lock_guard<std::mutex> hooks(hooklock_);
      tokens_[l->token] = l->hook;
    }
    l->run = std::make_unique<pppdrun>(config_.pppd, std::move(options), *password);
    if (!config_.ipup.empty()) l->run->upbyhooks();
  } catch (const pppderror& e) {
    {
      const std::lock_guard<std::mutex> hooks(hooklock_);
      tokens_.erase(l->token);
    }
    // Undoes what this dial set up; the result of deleteroute is ignored here.
    if (l->hostroute && config_.routes) config_.routes->deleteroute(*l->hostroute);
    if (!slot) links_.erase(user);
    return helperservice::refusal("bad-value", e.what());
  }
  l->pid = l->run->pid();
  l->started = config_.now();
  config_.log("dial for uid=" + std::to_string(user) +
              " started pppd pid=" + std::to_string(l->pid));
  // Replaces any ended earlier link, whose report and code are lost.
  slot = std::move(l);
  // Wakes the watcher so it starts following the new dial.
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
    helperfields f{{"state", "ended"}, {"code", std::to_string(l.code)}};
    // Counters appear only when ip-down sent them; empty values are left out.
    for (const auto& [key, value] :
         {std::pair<const char*, const std::string&>{"sent", l.seen.sent},
          {"received", l.seen.received},
          {"time", l.seen.time}}) {
      if (!value.empty()) f.emplace_back(key, value);
    }
    r.lines.push_back(helperformat("ok", f));
  } else if (l.up) {
    helperfields f{{"state", "up"}};
    // ip-up's fields, each left out when not reported, e.g. no dns2 line.
    for (const auto& [key, value] :
         {std::pair<const char*, const std::string&>{"ifname", l.seen.ifname},
          {"local", l.seen.local},
          {"remote", l.seen.remote},
          {"dns1", l.seen.dns1},
          {"dns2", l.seen.dns2}}) {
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
  // Hanging up an already ended link only reports its code.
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
  // Needs the interface name from ip-up to find the counters.
  if (!l.up || l.seen.ifname.empty()) return helperservice::refusal("failed", "no link is up");
  // e.g. a netfolder of "/sys/class/net" and ifname "ppp0" give
  // "/sys/class/net/ppp0/statistics/tx_bytes".
  const std::string base = config_.netfolder + "/" + l.seen.ifname + "/statistics/";
  const auto sent = counter(base + "tx_bytes");
  const auto received = counter(base + "rx_bytes");
  if (!sent || !received)
    return helperservice::refusal("failed", "the link's counters cannot be read");
  helperreply r;
  r.lines.push_back(helperformat(
      "ok", {{"sent", std::to_string(*sent)}, {"received", std::to_string(*received)}}));
  return r;
}

std::optional<ipforwardrow> helperdialer::addhostroute(std::uint32_t server) {
  if (!config_.routes || loopback(server)) return std::nullopt;
  const auto rows = config_.routes->forwardtable();
  if (!rows) {
    config_.log("the forward table cannot be read: no host route to the server");
    return std::nullopt;
  }
  const ipforwardrow* best = nullptr;
  for (const ipforwardrow& row : *rows) {
    // A route of its own (an attached subnet, a host route) is not the default route
    // the tunnel takes over.
    if (row.dwForwardMask != 0 && (server & row.dwForwardMask) == row.dwForwardDest)
      return std::nullopt;
    // Among default routes (mask 0) the lowest first metric wins; on a tie the earlier row is
    // kept.
    if (row.dwForwardMask == 0 && (!best || row.dwForwardMetric1 < best->dwForwardMetric1))
      best = &row;
  }
  if (!best) return std::nullopt;
  ipforwardrow host;
  host.dwForwardDest = server;
  // A /32 route to the server over the current default gateway and interface.
  host.dwForwardMask = 0xffffffffu;
  host.dwForwardNextHop = best->dwForwardNextHop;
  host.dwForwardIfIndex = best->dwForwardIfIndex;
  const int result = config_.routes->createroute(host);
  if (result != 0) {
    // Someone else's route, or none: either way not ours to remove.
    config_.log("no host route to the server: error " + std::to_string(result));
    return std::nullopt;
  }
  config_.log("host route to the server added via " + ipv4text(host.dwForwardNextHop) +
              " ifindex=" + std::to_string(host.dwForwardIfIndex));
  return host;
}

std::shared_ptr<helperdialer::hookreport> helperdialer::reportfor(const helperfields& fields,
                                                                  helperreply& refusal) {
  const std::string* token = helperfield(fields, "token");
  // Callers have already required token through hookfault and hold hooklock_.
  auto it = tokens_.find(*token);
  if (it == tokens_.end()) {
    refusal = helperservice::refusal("bad-value", "token matches no live dial");
    return nullptr;
  }
  return it->second;
}

helperreply helperdialer::linkup(const helperfields& fields) {
  if (auto f = hookfault(fields, {"token", "ifname", "local", "remote", "dns1", "dns2"},
                         {"token", "ifname", "local", "remote"})) {
    return helperservice::refusal(f->first, f->second);
  }
  {
    const std::lock_guard<std::mutex> hold(hooklock_);
    helperreply refused;
    const auto report = reportfor(fields, refused);
    if (!report) return refused;
    // An ip-up that arrives after ip-down is refused.
    if (report->down) return helperservice::refusal("failed", "the link went down already");
    report->up = true;
    report->ifname = *helperfield(fields, "ifname");
    report->local = *helperfield(fields, "local");
    report->remote = *helperfield(fields, "remote");
    const std::string* dns1 = helperfield(fields, "dns1");
    const std::string* dns2 = helperfield(fields, "dns2");
    // An absent DNS field clears any earlier value.
    report->dns1 = dns1 ? *dns1 : "";
    report->dns2 = dns2 ? *dns2 : "";
  }
  wake_.notify_all();
  helperreply r;
  r.lines.push_back("ok");
  return r;
}

helperreply helperdialer::linkdown(const helperfields& fields) {
  if (auto f =
          hookfault(fields, {"token", "ifname", "sent", "received", "time"}, {"token", "ifname"})) {
    return helperservice::refusal(f->first, f->second);
  }
  {
    const std::lock_guard<std::mutex> hold(hooklock_);
    helperreply refused;
    const auto report = reportfor(fields, refused);
    if (!report) return refused;
    // Set even when the link never came up; the next refresh then finishes the dial.
    report->down = true;
    for (const auto& [key, field] : {std::pair<const char*, std::string*>{"sent", &report->sent},
                                     {"received", &report->received},
                                     {"time", &report->time}}) {
      // Only counters present in the call overwrite earlier ones.
      if (const std::string* v = helperfield(fields, key)) *field = *v;
    }
  }
  // Lets the watcher finish the dial at once rather than after up to a second.
  wake_.notify_all();
  helperreply r;
  r.lines.push_back("ok");
  return r;
}

}  // namespace quorvin
