#include "ppp/l2tpconfig.h"

#include <unistd.h>

#include "platform/routetable.h"

namespace quorvin {

namespace {

// A unicast dotted IPv4 address, written back from its number.
std::string serveraddress(std::string_view server) {
  const auto value = ipv4value(server);
  if (!value) throw pppderror("the server address is not a dotted IPv4 address");
  const std::uint32_t host = ipv4tohost(*value);
  if (host == 0 || host == 0xffffffffu || (host >> 28) == 0xe)
    throw pppderror("the server address is not a unicast address");
  return ipv4text(*value);
}

// xl2tpd's section name: also a word of its control pipe, which splits on blanks, and
// a name its parser would take for the defaults section when it is "default".
std::string lacname(std::string_view name) {
  std::string value = xl2tpdvalue(name, "the entry name");
  for (char c : name) {
    if (c == ' ' || c == '[' || c == ']')
      throw pppderror(std::string("the entry name holds '") + c +
                      "', which xl2tpd's section names cannot carry");
  }
  std::string lower;
  for (char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (lower == "default") throw pppderror("the entry name would name xl2tpd's defaults");
  return value;
}

// strongSwan's connection names are bare words of ipsec.conf: no quoting, blanks,
// '#' or '=' there, so only these characters are taken.
std::string connname(std::string_view name) {
  if (name.empty()) throw pppderror("the entry name is empty");
  if (name.size() > 64) throw pppderror("the entry name is longer than 64 bytes");
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok)
      throw pppderror(
          "the entry name may hold only letters, digits, '-', '_' and '.' for strongSwan");
  }
  return std::string(name);
}

struct wiping {
  // Spelled out: clang before 16 has no aggregate initialisation from parentheses.
  explicit wiping(std::string& s) : secret(s) {}
  ~wiping() { wipe(secret); }
  std::string& secret;
};

void setting(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out.append(" = ");
  out.append(value);
  out.push_back('\n');
}

}  // namespace

std::string xl2tpdvalue(std::string_view value, std::string_view what) {
  const std::string name(what);
  if (value.empty()) throw pppderror(name + " is empty");
  if (value.size() >= xl2tpdvaluelimit)
    throw pppderror(name + " is " + std::to_string(value.size()) + " bytes long; xl2tpd keeps " +
                    std::to_string(xl2tpdvaluelimit - 1));
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    // xl2tpd compares signed characters with the blank, so it would trim bytes above
    // 127 at either end like blanks; control characters end or split the line.
    if (c < 0x20 || c >= 0x7f)
      throw pppderror(name + " holds the byte " + std::to_string(c) + " at byte " +
                      std::to_string(i + 1) + "; xl2tpd takes printable ASCII only");
    if (c == ';') throw pppderror(name + " holds ';', which starts a comment for xl2tpd");
  }
  if (value.front() == ' ' || value.back() == ' ')
    throw pppderror(name + " starts or ends with a blank, which xl2tpd would drop");
  return std::string(value);
}

std::string xl2tpdconfig(const l2tpcall& call) {
  const std::string name = lacname(call.entryname);
  std::string out;
  out += "[global]\n";
  // IPsec protects L2TP's own port on both ends.
  setting(out, "port", "1701");
  out += "\n[lac " + name + "]\n";
  setting(out, "lns", serveraddress(call.server));
  setting(out, "pppoptfile", xl2tpdvalue(call.pppoptfile, "the pppd options file"));
  // pppd authenticates us; the server does not prove itself at the L2TP level.
  setting(out, "require authentication", "no");
  setting(out, "ppp debug", "no");
  setting(out, "length bit", "yes");
  // Redialling is the client's own decision.
  setting(out, "redial", "no");
  // An xl2tpd of the dial's own dials once at its start; no control pipe is needed.
  setting(out, "autodial", call.autodial ? "yes" : "no");
  return out;
}

std::string ipsecconfig(const l2tpcall& call) {
  const std::string name = connname(call.entryname);
  const std::string server = serveraddress(call.server);
  std::string out = "conn " + name + "\n";
  for (const auto& [key, value] : {
           std::pair<std::string_view, std::string_view>{"type", "transport"},
           {"authby", "secret"},
           {"keyexchange", "ikev1"},
           {"left", "%defaultroute"},
           {"leftprotoport", "17/1701"},
           {"right", server},
           {"rightprotoport", "17/1701"},
           // One try: a wrong key over IKEv1 only ever shows as a time-out.
           {"keyingtries", "1"},
           {"auto", "add"},
       }) {
    out += "\t";
    out.append(key);
    out += "=";
    out.append(value);
    out += "\n";
  }
  return out;
}

std::string ipsecsecrets(const l2tpcall& call) {
  if (call.psk.empty()) throw pppderror("the pre-shared key is empty");
  if (call.psk.size() > ipsecpsklimit) throw pppderror("the pre-shared key is too long");
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "%any " + serveraddress(call.server) + " : PSK 0x";
  for (const char c : call.psk) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xf]);
  }
  out.push_back('\n');
  return out;
}

l2tpfiles::l2tpfiles(const pppdfolder& folder, const rasentry& entry, pppdcall pppd, l2tpcall call,
                     std::string& password) {
  // Every copy of a secret is wiped on the way out, thrown or not.
  const wiping guardpassword(password);
  const wiping guardpsk(call.psk);
  {
    std::string text = pppdpasswordoptions(password);
    const wiping guardtext(text);
    password_ = pppdfile(folder, text, "password");
  }
  // The log is named after the password file, which is unique in the folder.
  const std::string& secret = password_.path();
  logfile_ = folder.path() + "/pppdlog" +
             secret.substr(folder.path().size() + 1 + std::string_view("password").size());
  pppd.passwordfile = password_.path();
  pppd.logfile = logfile_;
  options_ = pppdfile(folder, quorvin::pppdoptions(entry, pppd), "options");
  call.pppoptfile = options_.path();
  xl2tpd_ = pppdfile(folder, quorvin::xl2tpdconfig(call), "xl2tpd");
  // Without a key the dial is plain L2TP and strongSwan gets nothing.
  if (call.psk.empty()) return;
  ipsec_ = pppdfile(folder, quorvin::ipsecconfig(call), "ipsec");
  std::string secrets = quorvin::ipsecsecrets(call);
  const wiping guardsecrets(secrets);
  secrets_ = pppdfile(folder, secrets, "secrets");
}

l2tpfiles::~l2tpfiles() {
  if (!logfile_.empty()) ::unlink(logfile_.c_str());
}

}  // namespace quorvin
