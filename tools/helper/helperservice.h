#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/helperprotocol.h"
#include "platform/pinger.h"
#include "platform/resolver.h"
#include "platform/routetable.h"

namespace quorvin {

class helperdialer;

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
  // Without `dialer` the dial-up verbs are refused.
  helperservice(routetable& routes, pinger& echo, helperdialer* dialer = nullptr)
      : routes_(routes), echo_(echo), dialer_(dialer) {}

  // The system resolver the DNS verbs set; without it they are refused.
  void setresolver(resolver* dns) { dns_ = dns; }

  // The reply to one request line of the peer `user`, its line feed removed.
  helperreply serve(std::string_view line, uid_t user = 0);

  static helperreply refusal(const std::string& code, const std::string& text);

 private:
  helperreply routelist();
  helperreply arplist();
  helperreply routewrite(const helperfields& fields, bool create);
  helperreply echo(const helperfields& fields);
  helperreply dnswrite(const helperfields& fields, bool set);

  routetable& routes_;
  pinger& echo_;
  helperdialer* dialer_;
  resolver* dns_ = nullptr;
  std::mutex routeslock_;
  std::mutex dnslock_;
};

}  // namespace quorvin
