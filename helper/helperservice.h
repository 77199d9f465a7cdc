#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "helperlink/helperprotocol.h"
#include "platform/pinger.h"
#include "platform/resolver.h"
#include "platform/routetable.h"

namespace quorvin {

class helperdialer;
class helperl2tp;
class tunnelrouting;

// One request's answer: the answer line, the row lines of a list after it, and the
// refusal to log when it is one.
struct helperreply {
  std::vector<std::string> lines;
  bool refused = false;
  std::string verb;  // the request's verb when it was a word, for the log
  std::string code;  // the refusal's code
  std::string text;  // the refusal's text: names keys, never repeats values
};

// Serves requests against the machine's forward table and echo facility. Every value is
// checked here, before it reaches them. Safe to call from many threads.
class helperservice {
 public:
  // Without `dialer` the dial-up verbs are refused; without `l2tp` L2TP dials are.
  helperservice(routetable& routes, pinger& echo, helperdialer* dialer = nullptr,
                helperl2tp* l2tp = nullptr)
      : routes_(routes), echo_(echo), dialer_(dialer), l2tp_(l2tp) {}

  // The system resolver the DNS verbs set; without it they are refused.
  void setresolver(resolver* dns) { dns_ = dns; }
  // The machine's tunnel, which keeps each user's rows; without it route writes are refused.
  void settunnel(tunnelrouting* tunnel) { tunnel_ = tunnel; }

  // The reply to one request line of the peer `user`, process `pid` (0 unknown), its line
  // feed removed.
  helperreply serve(std::string_view line, uid_t user = 0, pid_t pid = 0);

  static helperreply refusal(const std::string& code, const std::string& text);

 private:
  helperreply routelist(uid_t user);
  helperreply arplist();
  helperreply routewrite(const helperfields& fields, bool create, uid_t user);
  helperreply echo(const helperfields& fields);
  helperreply dial(uid_t user, helperfields& fields, pid_t client);
  bool l2tplast(uid_t user);
  helperreply dnswrite(const helperfields& fields, bool set, uid_t user);

  routetable& routes_;
  pinger& echo_;
  helperdialer* dialer_;
  helperl2tp* l2tp_;
  std::mutex diallock_;             // one user's dials start one at a time, whatever their kind
  std::map<uid_t, bool> lastkind_;  // whether the user's last dial was an L2TP one
  resolver* dns_ = nullptr;
  tunnelrouting* tunnel_ = nullptr;
  std::mutex routeslock_;
  std::mutex dnslock_;
};

}  // namespace quorvin
