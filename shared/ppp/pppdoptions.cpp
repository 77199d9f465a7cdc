#include "ppp/pppdoptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/routetable.h"

namespace quorvin {

namespace {

std::string errnotext(int error) {
  return std::strerror(error);
}

void addline(std::string& out, std::string_view option) {
  out.append(option);
  out.push_back('\n');
}

void addline(std::string& out, std::string_view option, std::string_view word) {
  out.append(option);
  out.push_back(' ');
  out.append(word);
  out.push_back('\n');
}

// Numbers come from the integers themselves, checked against what pppd accepts.
std::string number(int value, int low, int high, std::string_view what) {
  if (value < low || value > high)
    throw pppderror(std::string(what) + " must be from " + std::to_string(low) + " to " +
                    std::to_string(high));
  return std::to_string(value);
}

// The pty command runs through the shell, so only these characters may reach it.
bool plainpath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (char c : path) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return path.find("/../") == std::string_view::npos;
}

}  // namespace

std::string pppdword(std::string_view value, std::size_t limit, std::string_view what) {
  if (value.empty()) throw pppderror(std::string(what) + " is empty");
  if (value.size() >= limit)
    throw pppderror(std::string(what) + " is " + std::to_string(value.size()) +
                    " bytes long; pppd keeps at most " + std::to_string(limit - 1));
  std::string word = "\"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7f)
      throw pppderror(std::string(what) + " holds the control character " + std::to_string(c) +
                      " at byte " + std::to_string(i + 1));
    // Inside double quotes only the closing quote and the escape are special.
    if (c == '"' || c == '\\') word.push_back('\\');
    word.push_back(static_cast<char>(c));
  }
  word.push_back('"');
  return word;
}

std::string pppdoptions(const rasentry& entry, const pppdcall& call) {
  const bool l2tp = entry.VpnStrategy == vpnL2tpOnly;
  if (!l2tp && entry.VpnStrategy != vpnPptpOnly)
    throw pppderror("the entry is neither a PPTP nor an L2TP one");
  const auto server = ipv4value(call.server);
  if (!server) throw pppderror("the server address is not a dotted IPv4 address");
  const std::uint32_t host = ipv4tohost(*server);
  if (host == 0 || host == 0xffffffffu || (host >> 28) == 0xe)
    throw pppderror("the server address is not a unicast address");

  std::string out;
  if (!l2tp) {
    if (!plainpath(call.pptp)) throw pppderror("the pptp program's path is not a plain one");
    // pptp connects to the server itself and carries the PPP frames on the pty. Under a
    // policy the server stays outside the tunnel already; pptp's own host route would be
    // written into the main table and outlive the dial.
    addline(out, "pty",
            pppdword(call.pptp + " " + ipv4text(*server) + " --nolaunchpppd" +
                         (call.routesbypolicy ? " --nohostroute" : ""),
                     pppdwordlimit, "the pty command"));
  }
  const std::string user = pppdword(call.username, pppdnamelimit, "the user name");
  addline(out, "name", user);
  addline(out, "user", user);
  const std::string entryname = pppdword(call.entryname, pppdnamelimit, "the entry name");
  addline(out, "remotename", entryname);
  addline(out, "ipparam",
          call.ipparam.empty() ? entryname
                               : pppdword(call.ipparam, pppdwordlimit, "the script parameter"));
  if (!call.ipupscript.empty() || !call.ipdownscript.empty()) {
    // pppd runs them itself, without a shell; plain paths all the same.
    if (!plainpath(call.ipupscript) || !plainpath(call.ipdownscript))
      throw pppderror("the link scripts' paths are not plain ones");
    addline(out, "ip-up-script", pppdword(call.ipupscript, pppdwordlimit, "the ip-up script"));
    addline(out, "ip-down-script",
            pppdword(call.ipdownscript, pppdwordlimit, "the ip-down script"));
  }

  // The server does not prove itself; the system's options may ask it to.
  addline(out, "noauth");
  addline(out, "hide-password");
  addline(out, "noipdefault");
  if (call.routesbypolicy) {
    addline(out, "nodefaultroute");
    addline(out, "usepeerdns");
    // From 2.5.1 pppd can be kept from writing its resolv.conf; 2.4 refuses the option.
    if (call.pppdversion >= 20501) addline(out, "noresolvconf");
  } else if (entry.has(raseo::remotedefaultgateway)) {
    // The tunnel's default route takes the old one's place; pppd puts it back.
    addline(out, "defaultroute");
    addline(out, "replacedefaultroute");
  } else {
    addline(out, "nodefaultroute");
  }
  addline(out, "lcp-echo-interval", number(call.echointerval, 1, 3600, "the echo interval"));
  addline(out, "lcp-echo-failure", number(call.echofailure, 1, 100, "the echo failure count"));

  // Over L2TP the IPsec layer encrypts; MPPE is for PPTP.
  if (!l2tp && entry.EncryptionType == encrypt128bit) addline(out, "require-mppe-128");
  if (!entry.has(raseo::ipheadercompression)) addline(out, "novj");
  if (!entry.has(raseo::swcompression)) {
    addline(out, "nobsdcomp");
    addline(out, "nodeflate");
  }

  // Only the protocols the entry asks for; an entry naming none takes any, PAP only
  // when it does not ask for encrypted passwords.
  const bool pap = entry.has(raseo::requirepap);
  const bool chap = entry.has(raseo::requirechap);
  const bool mschap = entry.has(raseo::requiremschap);
  const bool mschap2 = entry.has(raseo::requiremschap2);
  const bool any = !pap && !chap && !mschap && !mschap2;
  if (!(pap || (any && !entry.has(raseo::requireencryptedpw)))) addline(out, "refuse-pap");
  if (!(chap || any)) addline(out, "refuse-chap");
  if (!(mschap || any)) addline(out, "refuse-mschap");
  if (!(mschap2 || any)) addline(out, "refuse-mschap-v2");
  addline(out, "refuse-eap");

  if (l2tp) {
    // xl2tpd runs pppd on its own pty and keeps it attached; none of our descriptors
    // get through, so the password comes from a file and the log goes to one.
    if (!plainpath(call.passwordfile))
      throw pppderror("the password file's path is not a plain one");
    if (!plainpath(call.logfile)) throw pppderror("the log file's path is not a plain one");
    addline(out, "file", pppdword(call.passwordfile, pppdwordlimit, "the password file"));
    addline(out, "logfile", pppdword(call.logfile, pppdwordlimit, "the log file"));
    return out;
  }
  if (call.logfd == call.passwordfd)
    throw pppderror("the password and the log need their own descriptors");
  addline(out, "plugin", "passwordfd.so");
  addline(out, "passwordfd", number(call.passwordfd, 3, 1023, "the password descriptor"));
  // The supervisor waits for pppd itself and reads its log from a pipe.
  addline(out, "nodetach");
  addline(out, "logfd", number(call.logfd, 3, 1023, "the log descriptor"));
  return out;
}

std::string pppdpasswordoptions(std::string_view password) {
  // Refusals name the kind of value, never its length, bytes or where they sit.
  if (password.empty()) throw pppderror("the password is empty");
  if (password.size() >= pppdsecretlimit) throw pppderror("the password is too long for pppd");
  for (const char ch : password) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f)
      throw pppderror("the password holds a control character, which pppd's options cannot carry");
  }
  std::string out;
  addline(out, "password", pppdword(password, pppdsecretlimit, "the password"));
  return out;
}

pppdfolder::pppdfolder(std::string path) : path_(std::move(path)) {
  if (path_.empty() || path_.front() != '/') throw pppderror("the options folder is not absolute");
  if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST)
    throw pppderror("cannot make " + path_ + ": " + errnotext(errno));
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) throw pppderror("cannot open " + path_ + ": " + errnotext(errno));
  struct stat st {};
  std::string why;
  if (::fstat(fd_, &st) != 0)
    why = errnotext(errno);
  else if (!S_ISDIR(st.st_mode))
    why = "not a folder";
  else if (st.st_uid != ::geteuid())
    why = "owned by another user";
  else if ((st.st_mode & 0077) != 0)
    why = "open to other users";
  if (!why.empty()) {
    ::close(fd_);
    throw pppderror(path_ + " is refused: " + why);
  }
}

pppdfolder::~pppdfolder() {
  if (fd_ >= 0) ::close(fd_);
}

pppdfile::pppdfile(const pppdfolder& folder, std::string_view text, std::string_view prefix) {
  static std::atomic<unsigned> serial{0};
  const bool plainprefix = !prefix.empty() && std::all_of(prefix.begin(), prefix.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
  if (!plainprefix) throw pppderror("a file name must start with letters, digits, '-' or '_'");
  int fd = -1;
  std::string name;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    name = std::string(prefix) + "." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw pppderror("cannot make an options file in " + folder.path());
  dirfd_ = folder.fd();
  name_ = name;
  path_ = folder.path() + "/" + name;
  // The file is made 0600 whatever the umask left.
  bool ok = ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  const int error = errno;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    remove();
    throw pppderror("cannot write the options file: " + errnotext(error));
  }
}

pppdfile& pppdfile::operator=(pppdfile&& other) noexcept {
  if (this != &other) {
    remove();
    dirfd_ = other.dirfd_;
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    other.dirfd_ = -1;
    other.name_.clear();
    other.path_.clear();
  }
  return *this;
}

void pppdfile::remove() noexcept {
  if (!name_.empty()) ::unlinkat(dirfd_, name_.c_str(), 0);
  dirfd_ = -1;
  name_.clear();
  path_.clear();
}

std::optional<int> pppdversionof(std::string_view text) {
  constexpr std::string_view mark = "pppd version ";
  const std::size_t at = text.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + mark.size());
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
      parts[i] = parts[i] * 10 + (rest[digits] - '0');
      ++digits;
    }
    if (digits == 0) {
      if (i < 2) return std::nullopt;  // at least major.minor
      break;
    }
    rest.remove_prefix(digits);
    if (rest.empty() || rest.front() != '.') break;
    rest.remove_prefix(1);
  }
  if (parts[1] > 99 || parts[2] > 99) return std::nullopt;
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

}  // namespace quorvin
