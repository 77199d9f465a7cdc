#include "backends/helperproxies/helperdialup.h"

#include "backends/helperproxies/helperpinger.h"
#include "helperlink/helperclient.h"
#include "platform/routetable.h"
#include "support/registry.h"

namespace quorvin {

namespace {

constexpr std::size_t maxentryname = 256;
constexpr const char* rasmankey = "SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";

bool validname(const std::string& name) {
  if (name.empty() || name.size() > maxentryname || name.front() == '.') return false;
  for (const unsigned char c : name) {
    if (c < 32 || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string::npos)
      return false;
  }
  return true;
}

// The helper's code when the number is one of the layer's error codes.
std::optional<int> errorcode(const helperfields& fields) {
  const std::string* code = helperfield(fields, "code");
  const auto n = code ? helpernumber(*code, raserrorfirst, raserrorlast) : std::nullopt;
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace

helperdialup::helperdialup(std::string socketpath)
    : path_(std::move(socketpath)), client_(std::make_unique<helperclient>(path_)) {
  status_ = statetext(rasnone);
}

helperdialup::~helperdialup() = default;

std::string helperdialup::statetext(int state) {
  switch (state) {
    case connectingdevice:
      return "connecting to the VPN server";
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
    case 691:
      return "the server refused the user name or password";
    case 734:
      return "the link's negotiation with the server failed";
    case 742:
      return "the server does not offer the encryption the entry requires";
    case 629:
      return "the server stopped answering and the link was closed";
    case 789:
      return "the IPsec negotiation with the server failed (a wrong pre-shared key shows this way)";
    case 800:
      return "the VPN server did not answer";
    default:
      return "dial-up error " + std::to_string(state);
  }
}

void helperdialup::setstate(int state) const {
  state_ = state;
  status_ = statetext(state);
}

void helperdialup::preparestore(registrystore& localmachine) {
  // Created without its values: the L2TP preparation adds the one it needs.
  localmachine.createkey(rasmankey);
}

int helperdialup::PutAllEntryProps(const std::string& entry, const rasentry& props) {
  if (!validname(entry)) return rasbadname;
  if (props.VpnStrategy != vpnPptpOnly && props.VpnStrategy != vpnL2tpOnly) return rasbaddevice;
  phonebook_[entry].props = props;
  return 0;
}

int helperdialup::PutDialProps(const std::string& entry, const dialparams& credentials) {
  auto it = phonebook_.find(entry);
  if (it == phonebook_.end()) return rasnoentry;
  it->second.credentials = credentials;
  return 0;
}

int helperdialup::GetDialParams(const std::string& entry, dialparams& out) {
  auto it = phonebook_.find(entry);
  if (it == phonebook_.end()) {
    setstate(rasnoentry);
    return rasnoentry;
  }
  out = it->second.credentials;
  return 0;
}

int helperdialup::ConnectEx(const std::string& entry, const dialparams& credentials,
                            std::uint64_t& handle) {
  reason_.clear();
  auto it = phonebook_.find(entry);
  if (it == phonebook_.end()) {
    setstate(rasnoentry);
    return rasnoentry;
  }
  const rasentry& props = it->second.props;
  const std::string server = numerichost(props.LocalPhoneNumber);
  if (server.empty()) {
    reason_ = "the VPN server's name has no IPv4 address";
    setstate(800);
    return 800;
  }
  const bool l2tp = props.VpnStrategy == vpnL2tpOnly;
  try {
    helperfields fields{{"type", l2tp ? "l2tp" : "pptp"},
                        {"entry", entry},
                        {"server", server},
                        {"user", credentials.UserName},
                        {"password", credentials.Password},
                        {"encryption", std::to_string(props.EncryptionType)},
                        {"options", std::to_string(props.options)}};
    // An entry without a key is plain L2TP, the usual kind: no IPsec step at all.
    if (l2tp && !props.PresharedKey.empty()) fields.emplace_back("psk", props.PresharedKey);
    struct wiper {
      helperfields& fields;
      ~wiper() {
        for (auto& [key, value] : fields)
          if (key == "password" || key == "psk") wipe(value);
      }
    } guard{fields};
    const helperanswer a = client_->request("dial", fields);
    if (!a.ok) {
      reason_ = "quorvin-helper refuses: " + a.text;
      setstate(rasbaddevice);
      return rasbaddevice;
    }
  } catch (const helpererror& e) {
    client_->close();
    reason_ = std::string(e.what()) +
              " (start it as root: quorvin-helper, or systemctl start quorvin-helper)";
    setstate(rasbaddevice);
    return rasbaddevice;
  }
  handle = handle_ = nexthandle_++;
  dialentry_ = entry;
  localip_.clear();
  setstate(connectingdevice);
  return 0;
}

l2tpreadiness helperdialup::checkl2tp() {
  l2tpreadiness out;
  try {
    // strongSwan is asked for only when an L2TP entry will dial with a key.
    bool ipsec = false;
    for (const auto& [name, e] : phonebook_)
      ipsec = ipsec || (e.props.VpnStrategy == vpnL2tpOnly && !e.props.PresharedKey.empty());
    const helperanswer a = client_->request("l2tp-check", {{"ipsec", ipsec ? "yes" : "no"}});
    if (!a.ok) {
      out.problems.push_back({"quorvin-helper cannot check L2TP: " + a.text,
                              "quorvin-helper 无法检查 L2TP：" + a.text});
      return out;
    }
    for (const helperrequest& row : a.rows) {
      const std::string* english = helperfield(row.fields, "text");
      const std::string* chinese = helperfield(row.fields, "chinese");
      if (row.verb == "problem" && english && chinese) out.problems.push_back({*english, *chinese});
    }
    const std::string* ready = helperfield(a.fields, "ready");
    out.ready = ready && *ready == "yes" && out.problems.empty();
  } catch (const helpererror& e) {
    client_->close();
    out.problems.push_back(
        {"quorvin-helper cannot be reached (" + std::string(e.what()) +
             "); start it as root: quorvin-helper, or systemctl start quorvin-helper.",
         "无法连接 quorvin-helper（" + std::string(e.what()) +
             "），请以 root 身份启动它：quorvin-helper，或 systemctl start quorvin-helper。"});
  }
  return out;
}

void helperdialup::refresh() const {
  if (handle_ == 0) return;
  // A dial that ended stays ended: its code is what the caller reads.
  if (state_ != connectingdevice && state_ != rasconnected) return;
  try {
    const helperanswer a = client_->request("dial-status");
    const std::string* state = a.ok ? helperfield(a.fields, "state") : nullptr;
    if (!state) {
      setstate(rasnone);
    } else if (*state == "dialling") {
      setstate(connectingdevice);
    } else if (*state == "up") {
      const std::string* local = helperfield(a.fields, "local");
      localip_ = local && ipv4value(*local) ? *local : std::string();
      setstate(rasconnected);
    } else if (*state == "ended") {
      setstate(errorcode(a.fields).value_or(800));
    } else {
      setstate(rasnone);
    }
  } catch (const helpererror&) {
    client_->close();
    setstate(rasnone);
  }
}

int helperdialup::ConnectState() const {
  refresh();
  return state_;
}

void helperdialup::CurrentStatusEx(std::uint64_t handle) {
  if (handle == 0 || handle != handle_) {
    setstate(rasnone);
    return;
  }
  refresh();
}

void helperdialup::DisconnectEx(std::uint64_t handle, int /*waitms*/) {
  if (handle == 0 || handle != handle_) return;
  // The helper answers once pppd has ended, so there is nothing left to wait for.
  try {
    client_->request("hangup");
  } catch (const helpererror&) {
    client_->close();
  }
  handle_ = 0;
  dialentry_.clear();
  localip_.clear();
  setstate(rasnone);
}

std::string helperdialup::unavailable() const {
  try {
    const helperanswer a = client_->request("hello");
    if (a.ok) return {};
    return "quorvin-helper refuses: " + a.text;
  } catch (const helpererror& e) {
    client_->close();
    return e.what();
  }
}

int helperdialup::ValidateName(const std::string& entry) const {
  if (!validname(entry)) return rasbadname;
  return phonebook_.count(entry) != 0 ? rasexists : 0;
}

std::optional<activeconnection> helperdialup::GetConnection() const {
  if (handle_ == 0) return std::nullopt;
  refresh();
  if (state_ != connectingdevice && state_ != rasconnected) return std::nullopt;
  return activeconnection{dialentry_, handle_};
}

int helperdialup::DeletePhonebook(const std::string& entry) {
  auto it = phonebook_.find(entry);
  if (it == phonebook_.end()) return rasnoentry;
  phonebook_.erase(it);
  return 0;
}

int helperdialup::GetProtocolEx(std::uint64_t handle, std::string& ClientIP) const {
  if (handle == 0 || handle != handle_) return rasbadhandle;
  refresh();
  if (state_ != rasconnected || localip_.empty()) return rasbadhandle;
  ClientIP = localip_;
  return 0;
}

int helperdialup::GetEntryProperties(const std::string& entry, std::string& PhoneCanonical) const {
  auto it = phonebook_.find(entry);
  if (it == phonebook_.end()) return rasnoentry;
  PhoneCanonical = it->second.props.LocalPhoneNumber;
  return 0;
}

void helperdialup::GetPerfStats() {
  if (perfhandle_ == 0 || perfhandle_ != handle_) return;
  try {
    const helperanswer a = client_->request("dial-stats");
    if (!a.ok) return;
    const std::string* sent = helperfield(a.fields, "sent");
    const std::string* received = helperfield(a.fields, "received");
    constexpr std::uint64_t most = ~std::uint64_t{0} / 10;
    const auto s = sent ? helpernumber(*sent, 0, most) : std::nullopt;
    const auto r = received ? helpernumber(*received, 0, most) : std::nullopt;
    if (!s || !r) return;
    // The platform counts in 32 bits and wraps.
    perf_.fPerfXmitCur = static_cast<std::uint32_t>(*s);
    perf_.fPerfRecvCur = static_cast<std::uint32_t>(*r);
  } catch (const helpererror&) {
    client_->close();
  }
}

}  // namespace quorvin
