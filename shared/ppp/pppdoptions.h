#pragma once

#include <cstddef>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dialup.h"

namespace quorvin {

// A value pppd would misread, cut short or run, refused before anything is written.
class pppderror : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// pppd reads at most this many bytes of one option word, the terminating null included.
inline constexpr std::size_t pppdwordlimit = 1024;
// Its name buffers (`name`, `user`, `remotename`) hold this many, the null included.
inline constexpr std::size_t pppdnamelimit = 256;
// The passwordfd plugin reads at most this many bytes of the secret, the null included.
inline constexpr std::size_t pppdsecretlimit = 256;

// `value` as one word of a pppd options file: in double quotes, with the quote and the
// backslash escaped, so blanks, '#' and the other quote stay part of it. Refuses control
// characters and DEL (pppd would keep some and drop others), a value of `limit` bytes or
// more (pppd would cut it) and an empty one. `what` names the value in the error.
std::string pppdword(std::string_view value, std::size_t limit, std::string_view what);

// What the options of one dial take besides the entry.
struct pppdcall {
  std::string entryname;  // the phonebook entry, as remotename (and ipparam when none given)
  std::string username;
  std::string server;  // dotted IPv4 only; names are resolved before
  std::string pptp = "/usr/sbin/pptp";
  int passwordfd = 3;  // pppd's descriptors for the secret and its log
  int logfd = 4;
  int echointerval = 10;  // seconds between LCP echo requests
  int echofailure = 6;    // unanswered requests before the link counts as dead
  // The programs pppd runs when the link's IP layer comes up and goes down (both or
  // neither), and the word it passes them last (`ipparam`).
  std::string ipupscript;
  std::string ipdownscript;
  std::string ipparam;
  // L2TP only: xl2tpd starts pppd, so no descriptor of ours reaches it. pppd takes its
  // password from `passwordfile` (see `pppdpasswordoptions`) and logs to `logfile`.
  std::string passwordfile;
  std::string logfile;
  // The caller routes the tunnel by policy once the link is up: pppd adds no default
  // route whatever the entry asks, and hands the peer's servers to the link-up program
  // (usepeerdns), never to the system's resolver.
  bool routesbypolicy = false;
  // pppd's version as 10000 * major + 100 * minor + patch (2.4.9: 20409); 0 unknown.
  int pppdversion = 0;
};

// pppd's version from what `pppd --version` prints ("pppd version 2.4.9"), as
// pppdcall::pppdversion counts it.
std::optional<int> pppdversionof(std::string_view text);

// The pppd options for dialling `entry`, one option a line: a PPTP entry through the
// pptp pty, an L2TP entry for xl2tpd to hand its pty to. Throws pppderror for a value
// pppd could not take as given.
std::string pppdoptions(const rasentry& entry, const pppdcall& call);

// The options file that gives pppd its password where no descriptor can reach it. Its
// file is removed as soon as the link settles.
std::string pppdpasswordoptions(std::string_view password);

// A 0700 folder of root's (or the running user's) for options files; made when missing,
// refused when it is a link, someone else's or open to others.
class pppdfolder {
 public:
  explicit pppdfolder(std::string path);
  ~pppdfolder();
  pppdfolder(const pppdfolder&) = delete;
  pppdfolder& operator=(const pppdfolder&) = delete;
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// One options file, 0600, removed when its owner goes.
class pppdfile {
 public:
  pppdfile() = default;
  // Writes `text` into a new file in `folder`, which must outlive the file. `prefix`
  // starts its name: letters, digits, '-' and '_' only.
  pppdfile(const pppdfolder& folder, std::string_view text, std::string_view prefix = "options");
  ~pppdfile() { remove(); }
  pppdfile(pppdfile&& other) noexcept { *this = std::move(other); }
  pppdfile& operator=(pppdfile&& other) noexcept;
  pppdfile(const pppdfile&) = delete;
  pppdfile& operator=(const pppdfile&) = delete;

  const std::string& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  void remove() noexcept;

 private:
  int dirfd_ = -1;
  std::string name_;
  std::string path_;
};

}  // namespace quorvin
