/*
 * Simulates dial-up networking with a phonebook of named entries, a map of connections by handle,
 * and a time-ordered queue of events run by one loop timer. ConnectEx records a connection and
 * queues its settle event. tick runs due events: settle decides the outcome from the simulated
 * host and the accepted users, and a drop event later ends a link. notify, CurrentStatusEx and
 * lookup errors set the state and text that ConnectState and StatusStr report. Handles count up
 * from 1, so map order is dialling order.
 */
#include "backends/sim/simdialup.h"

#include <algorithm>

#include "support/ini.h"
#include "support/registry.h"

namespace quorvin {

namespace {

constexpr std::size_t maxentryname = 256;
constexpr const char* rasmankey = "SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";

// Progress states of a running dial.
constexpr int connectingdevice = 2;
constexpr int authenticating = 6;
constexpr int wrongcredentials = 691;

// Rejects empty names, names over 256 characters, a leading dot, control characters and the listed
// punctuation, so "Work/VPN" gives rasbadname.
bool validname(const std::string& name) {
  if (name.empty() || name.size() > maxentryname || name.front() == '.') return false;
  for (unsigned char c : name) {
    if (c < 32 || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string::npos) {
      return false;
    }
  }
  return true;
}

bool endswith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The entry's device must be a VPN miniport of the protocol its strategy names.
bool usabledevice(const rasentry& e) {
  // Only the two single-protocol strategies pass, and each needs the device name to end with its
  // protocol in brackets, as in "WAN Miniport (L2TP)".
  if (e.DeviceType != "vpn") return false;
  if (e.VpnStrategy == vpnPptpOnly) return endswith(e.DeviceName, "(PPTP)");
  if (e.VpnStrategy == vpnL2tpOnly) return endswith(e.DeviceName, "(L2TP)");
  return false;
}

}  // namespace

// Folds only A to Z, so phonebook names that differ only in ASCII case are one entry.
bool simdialup::nocaseless::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) < lower(y);
  });
}

simdialup::simdialup(eventloop& loop, simnetwork net, simdialusers users)
    : loop_(loop), net_(std::move(net)), users_(std::move(users)), timer_(loop.maketimer()) {
  timer_->ontick([this] { tick(); });
  status_ = statetext(rasnone);
}

simdialup::~simdialup() = default;

std::string simdialup::statetext(int state) {
  switch (state) {
    case 0:
      return "opening the port";
    case connectingdevice:
      return "connecting to the VPN server";
    case authenticating:
      return "checking the user name and password";
    case rasconnected:
      return "connected";
    case rasdisconnected:
      return "disconnected";
    case rasnone:
      return "no such connection";
    case 619:
      return "the VPN server could not be reached and the port was closed";
    case rasnoentry:
      return "the phonebook has no such entry";
    case rasbaddevice:
      return "the VPN device is missing or in use";
    case wrongcredentials:
      return "the server refused the user name or password";
    case rasnocredentials:
      return "no common protocol or credentials could be agreed with the server";
    case 756:
      return "this entry is being dialled already";
    case 800:
      return "the VPN server did not answer";
    case 930:
      return "the authentication server did not answer in time";
    // A code without its own text, such as 720, comes back as "dial-up error 720".
    default:
      return "dial-up error " + std::to_string(state);
  }
}

int simdialup::PutAllEntryProps(const std::string& entry, const rasentry& props) {
  if (!validname(entry)) return rasbadname;
  if (!usabledevice(props)) return rasbaddevice;
  // operator[] creates the entry or overwrites its properties while keeping any credentials that
  // PutDialProps stored.
  phonebook_[entry].props = props;
  return 0;
}

int simdialup::PutDialProps(const std::string& entry, const dialparams& credentials) {
  auto it = phonebook_.find(entry);
  if (it == phonebook_.end()) return rasnoentry;
  it->second.credentials = credentials;
  return 0;
}

int simdialup::GetDialParams(const std::string& entry, dialparams& out) {
  auto it = phonebook_.find(entry);
  if (it == phonebook_.end()) {
    status_ = statetext(rasnoentry);
    return rasnoentry;
  }
  out = it->second.credentials;
  return 0;
}

int simdialup::ConnectEx(const std::string& entry, const dialparams& credentials,
                         std::uint64_t& handle) {
  auto it = phonebook_.find(entry);
  if (it == phonebook_.end()) {
    status_ = statetext(rasnoentry);
    return rasnoentry;
  }
  // A second dial of an entry that already has a connection in any state is refused with 756
  // before a handle is used. The entry name is matched without regard to case.
  for (const auto& [h, c] : connections_) {
    if (sametext_nocase(c.entry, entry)) {
      status_ = statetext(756);
      return 756;
    }
  }
  handle = nexthandle_++;
  connection& c = connections_[handle];
  c.entry = it->first;
  c.server = it->second.props.LocalPhoneNumber;
  c.credentials = credentials;
  // From here on, this handle's notifications drive ConnectState and StatusStr, and an earlier
  // dial still in progress stops reporting.
  dialing_ = handle;
  notify(handle, connectingdevice);
  const simhost& host = net_.host(c.server);
  // The outcome arrives after the host's dial time. An address with no host section gets the
  // default simhost's dial time.
  schedule(loop_.tickms() + host.dialms, handle, eventkind::settle);
  return 0;
}

void simdialup::notify(std::uint64_t handle, int state) {
  // Every connection records its own state, current dial or not, so CurrentStatusEx can read it
  // later.
  if (auto it = connections_.find(handle); it != connections_.end()) it->second.state = state;
  // Only the dial this object started last reports into it.
  if (handle != dialing_) return;
  state_ = state;
  status_ = statetext(state);
}

void simdialup::schedule(std::int64_t due, std::uint64_t handle, eventkind what) {
  events_.emplace(due, std::make_pair(handle, what));
  rearm();
}

void simdialup::rearm() {
  if (events_.empty()) {
    timer_->stop();
    return;
  }
  // Waits only for the earliest event, at least 1 ms and at most 1 << 30 ms so the value fits
  // setinterval's int. An event due at 5000 with the clock at 4990 gives 10, and an overdue event
  // gives 1.
  const std::int64_t wait = std::max<std::int64_t>(1, events_.begin()->first - loop_.tickms());
  timer_->stop();
  timer_->setinterval(static_cast<int>(std::min<std::int64_t>(wait, 1 << 30)));
  timer_->start();
}

void simdialup::tick() {
  const std::int64_t now = loop_.tickms();
  // Runs every event due by now in due order; events due at the same tick run in the order they
  // were queued.
  while (!events_.empty() && events_.begin()->first <= now) {
    const auto [handle, what] = events_.begin()->second;
    events_.erase(events_.begin());
    if (connections_.count(handle) == 0) continue;  // hung up meanwhile
    if (what == eventkind::settle) {
      settle(handle);
    } else {
      // The link is lost; a dial's notifications end once it is up, so only a
      // status query finds out.
      end(handle);
    }
  }
  rearm();
}

void simdialup::settle(std::uint64_t handle) {
  connection& c = connections_.at(handle);
  const simhost& host = net_.host(c.server);
  switch (host.dial) {
    // The connection keeps its connecting state and gets no further event, so it lasts until
    // DisconnectEx ends it.
    case simhost::dialoutcome::hang:
      c.credentials.clear();
      return;
    case simhost::dialoutcome::fail:
      c.credentials.clear();
      // The host's code reaches the status before the connection is erased, so the caller can read
      // it even though the handle is gone.
      notify(handle, host.failcode);
      end(handle);
      return;
    case simhost::dialoutcome::up:
    case simhost::dialoutcome::drop:
      break;
  }
  notify(handle, authenticating);
  // Credentials are checked only for hosts that would come up, and they are cleared whatever the
  // answer.
  const bool accepted = users_.accepts(c.credentials.UserName, c.credentials.Password, c.server);
  c.credentials.clear();
  if (!accepted) {
    notify(handle, wrongcredentials);
    end(handle);
    return;
  }
  c.upat = loop_.tickms();
  c.clientip = nextclientip();
  notify(handle, rasconnected);
  if (host.dial == simhost::dialoutcome::drop) {
    // The drop is measured from when the link came up, in 64-bit milliseconds. drop 30 with the
    // link up at tick 8000 queues the drop for 38000.
    schedule(c.upat + std::int64_t{host.dropafters} * 1000, handle, eventkind::drop);
  }
}

// Only the map entry goes; tick skips events still queued for this handle when they come due.
void simdialup::end(std::uint64_t handle) {
  connections_.erase(handle);
}

std::string simdialup::nextclientip() {
  // 10.77.x.2 to 10.77.x.254, one address per link.
  const unsigned n = clients_++;
  return "10.77." + std::to_string(n / 253 % 256) + "." + std::to_string(2 + n % 253);
}

void simdialup::CurrentStatusEx(std::uint64_t handle) {
  auto it = connections_.find(handle);
  // Reads any handle, not only the current dial, and overwrites the state and text. An ended or
  // unknown handle reads as rasnone.
  state_ = it == connections_.end() ? rasnone : it->second.state;
  status_ = statetext(state_);
}

void simdialup::DisconnectEx(std::uint64_t handle, int /*waitms*/) {
  // The simulated link goes down at once, so there is nothing to wait for.
  end(handle);
}

int simdialup::ValidateName(const std::string& entry) const {
  if (!validname(entry)) return rasbadname;
  return phonebook_.count(entry) != 0 ? rasexists : 0;
}

std::optional<activeconnection> simdialup::GetConnection() const {
  if (connections_.empty()) return std::nullopt;
  // The lowest handle is the oldest dial, whether it is up yet or not.
  const auto& [handle, c] = *connections_.begin();
  return activeconnection{c.entry, handle};
}

int simdialup::DeletePhonebook(const std::string& entry) {
  auto it = phonebook_.find(entry);
  if (it == phonebook_.end()) return rasnoentry;
  phonebook_.erase(it);
  return 0;
}

int simdialup::GetProtocolEx(std::uint64_t handle, std::string& ClientIP) const {
  auto it = connections_.find(handle);
  // A handle that is still dialling has no client address yet, so it gives rasbadhandle just like
  // an unknown one.
  if (it == connections_.end() || it->second.state != rasconnected) return rasbadhandle;
  ClientIP = it->second.clientip;
  return 0;
}

int simdialup::GetEntryProperties(const std::string& entry, std::string& PhoneCanonical) const {
  auto it = phonebook_.find(entry);
  if (it == phonebook_.end()) return rasnoentry;
  PhoneCanonical = it->second.props.LocalPhoneNumber;
  return 0;
}

std::vector<std::string> simdialup::linkaddresses() const {
  std::vector<std::string> up;
  for (const auto& [handle, c] : connections_) {
    if (c.state == rasconnected) up.push_back(c.clientip);
  }
  return up;
}

const rasentry* simdialup::entryprops(const std::string& entry) const {
  auto it = phonebook_.find(entry);
  return it == phonebook_.end() ? nullptr : &it->second.props;
}

void simdialup::GetPerfStats() {
  auto it = connections_.find(perfhandle_);
  if (it == connections_.end() || it->second.upat < 0) return;
  // Counters come from time up rather than being accumulated: a link up for 2000 ms gives 3000
  // bytes sent and 24000 received. A handle that is unknown or not yet up leaves the last values.
  const auto ms = static_cast<std::uint64_t>(loop_.tickms() - it->second.upat);
  // The platform's counters are 32 bits wide and wrap.
  perf_.fPerfXmitCur = static_cast<std::uint32_t>(ms * sendrate / 1000);
  perf_.fPerfRecvCur = static_cast<std::uint32_t>(ms * receiverate / 1000);
}

void simdialup::preparestore(registrystore& localmachine) {
  // A machine with dial-up networking has the RAS manager's parameters key, without
  // the value the L2TP preparation adds.
  localmachine.createkey(rasmankey);
}

}  // namespace quorvin
