/*
 * Ties each dial to a random token so that pppd's ip-up and ip-down programs can report back to
 * the right dial. open files a shared hookreport under a fresh token before the dial starts, and
 * close forgets the token once the dial is done. linkup and linkdown check a hook's fields, fill
 * the matching report under lock_, and then call reported_ with the lock released. The free
 * functions build the helper's status, stats and refusal replies from a dialview or from the
 * interface's byte counters.
 */
#include "helper/pppdhooks.h"

#include <sys/random.h>

#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <limits>

#include "helper/helperservice.h"
#include "platform/routetable.h"

namespace quorvin {

namespace {

// A fresh dial token: 128 random bits as 32 lowercase hex digits.
std::optional<std::string> newtoken() {
  // getrandom may return fewer bytes than asked for, so the loop tops up until all 16 bytes are
  // filled. EINTR is retried, while an error or a zero return gives no token.
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two digits, high nibble first; for example, 0x3c gives "3c" and 0x05 gives
  // "05".
  for (const unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

// Accepts exactly what newtoken makes: 32 characters, each a digit or a lowercase hex letter.
// Uppercase is refused.
bool tokenform(const std::string& text) {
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
  // Unknown keys are checked first, so a hook with both an unknown key and a missing required one
  // is refused as unknown-key.
  for (const auto& [key, value] : fields) {
    bool known = false;
    for (const auto a : allowed) known = known || key == a;
    if (!known) return std::pair<std::string, std::string>{"unknown-key", "unknown key " + key};
  }
  for (const auto r : required)
    if (!helperfield(fields, r))
      return std::pair<std::string, std::string>{"missing", "missing " + std::string(r)};
  // Only listed keys reach this point, so each is either checked here or, like token's siblings,
  // has no form of its own.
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

// Reads the file's first whitespace-separated word. A missing file, an empty file or text out of
// range gives no value.
std::optional<std::uint64_t> counter(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  return helpernumber(text, 0, std::numeric_limits<std::uint64_t>::max() / 10);
}

}  // namespace

// The token is made before lock_ is taken. Because the map assignment replaces any entry with the
// same token, the new report wins.
std::optional<std::string> hooktable::open(std::shared_ptr<hookreport> report) {
  auto token = newtoken();
  if (!token) return std::nullopt;
  const std::lock_guard<std::mutex> hold(lock_);
  tokens_[*token] = std::move(report);
  return token;
}

// The report is copied under lock_, so a hook that is writing it at the same moment never leaves
// half a report in the copy.
hookreport hooktable::close(const std::string& token, const hookreport& report) {
  const std::lock_guard<std::mutex> hold(lock_);
  tokens_.erase(token);
  return report;
}

hookreport hooktable::read(const hookreport& report) {
  const std::lock_guard<std::mutex> hold(lock_);
  return report;
}

// With no token field the answer is false, and lock_ is still taken to read tokens_.
bool hooktable::knows(const helperfields& fields) {
  const std::string* token = helperfield(fields, "token");
  const std::lock_guard<std::mutex> hold(lock_);
  return token && tokens_.count(*token) != 0;
}

// Callers must hold lock_ and must already have required a token field. The token is dereferenced
// here without a check.
std::shared_ptr<hookreport> hooktable::find(const helperfields& fields, helperreply& refusal) {
  const std::string* token = helperfield(fields, "token");
  auto it = tokens_.find(*token);
  if (it == tokens_.end()) {
    refusal = helperservice::refusal("bad-value", "token matches no live dial");
    return nullptr;
  }
  return it->second;
}

helperreply hooktable::linkup(const helperfields& fields) {
  if (auto f = hookfault(fields, {"token", "ifname", "local", "remote", "dns1", "dns2"},
                         {"token", "ifname", "local", "remote"})) {
    return helperservice::refusal(f->first, f->second);
  }
  {
    const std::lock_guard<std::mutex> hold(lock_);
    helperreply refused;
    const auto report = find(fields, refused);
    if (!report) return refused;
    // An ip-up that arrives after ip-down is refused rather than marking a finished link as up
    // again.
    if (report->down) return helperservice::refusal("failed", "the link went down already");
    report->up = true;
    report->ifname = *helperfield(fields, "ifname");
    report->local = *helperfield(fields, "local");
    report->remote = *helperfield(fields, "remote");
    const std::string* dns1 = helperfield(fields, "dns1");
    const std::string* dns2 = helperfield(fields, "dns2");
    // The optional DNS fields are cleared when absent, so a report never keeps stale values.
    report->dns1 = dns1 ? *dns1 : "";
    report->dns2 = dns2 ? *dns2 : "";
  }
  // Runs outside the locked block, so the callback may take lock_ itself, for example through read
  // or close, without deadlocking.
  reported_();
  helperreply r;
  r.lines.push_back("ok");
  return r;
}

helperreply hooktable::linkdown(const helperfields& fields) {
  if (auto f =
          hookfault(fields, {"token", "ifname", "sent", "received", "time"}, {"token", "ifname"})) {
    return helperservice::refusal(f->first, f->second);
  }
  {
    const std::lock_guard<std::mutex> hold(lock_);
    helperreply refused;
    const auto report = find(fields, refused);
    if (!report) return refused;
    // The link counts as down even when no counters came. Only the counters that were sent
    // overwrite the report's fields.
    report->down = true;
    for (const auto& [key, field] : {std::pair<const char*, std::string*>{"sent", &report->sent},
                                     {"received", &report->received},
                                     {"time", &report->time}}) {
      if (const std::string* v = helperfield(fields, key)) *field = *v;
    }
  }
  reported_();
  helperreply r;
  r.lines.push_back("ok");
  return r;
}

// With the usual socket this is the bare token; otherwise it is the token, a colon, and the socket
// path.
std::string hookparam(const std::string& token, const std::string& socket) {
  return socket == defaulthelpersocket ? token : token + ":" + socket;
}

helperreply noneanswer() {
  helperreply r;
  r.lines.push_back(helperformat("ok", {{"state", "none"}}));
  return r;
}

helperreply endedanswer(int code) {
  helperreply r;
  r.lines.push_back(helperformat("ok", {{"state", "ended"}, {"code", std::to_string(code)}}));
  return r;
}

// Fields with empty values are left out. An ended dial answers as ended even if it had been up.
helperreply statusanswer(const dialview& view) {
  helperreply r;
  const auto add = [](helperfields& f,
                      std::initializer_list<std::pair<const char*, const std::string&>> values) {
    for (const auto& [key, value] : values)
      if (!value.empty()) f.emplace_back(key, value);
  };
  if (view.ended) {
    helperfields f{{"state", "ended"}, {"code", std::to_string(view.code)}};
    add(f, {{"sent", view.sent}, {"received", view.received}, {"time", view.time}});
    r.lines.push_back(helperformat("ok", f));
  } else if (view.up) {
    helperfields f{{"state", "up"}};
    add(f, {{"ifname", view.ifname},
            {"local", view.local},
            {"remote", view.remote},
            {"dns1", view.dns1},
            {"dns2", view.dns2}});
    r.lines.push_back(helperformat("ok", f));
  } else {
    r.lines.push_back(helperformat("ok", {{"state", "dialling"}}));
  }
  return r;
}

// Given netfolder N and ifname ppp0, this reads N/ppp0/statistics/tx_bytes and rx_bytes. Both must
// read, or the whole request is refused.
helperreply statsanswer(const std::string& netfolder, bool up, const std::string& ifname) {
  if (!up || ifname.empty()) return helperservice::refusal("failed", "no link is up");
  const std::string base = netfolder + "/" + ifname + "/statistics/";
  const auto sent = counter(base + "tx_bytes");
  const auto received = counter(base + "rx_bytes");
  if (!sent || !received)
    return helperservice::refusal("failed", "the link's counters cannot be read");
  helperreply r;
  r.lines.push_back(helperformat(
      "ok", {{"sent", std::to_string(*sent)}, {"received", std::to_string(*received)}}));
  return r;
}

// The refusal code is tunnel-busy, so callers can tell it apart from a failed dial.
helperreply tunnelbusy() {
  return helperservice::refusal(
      "tunnel-busy",
      "another user's VPN connection is up on this computer, and only one can be up at a time");
}

}  // namespace quorvin
