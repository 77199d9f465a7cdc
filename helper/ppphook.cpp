// quorvin-ppp-up and quorvin-ppp-down: the programs pppd runs when a dial's IP layer comes
// up and goes down. They tell quorvin-helper over its socket. See docs/helper-protocol.md.
//
// pppd runs them as root with the arguments "ifname tty speed local remote ipparam", an
// environment of its own (DNS1 and DNS2 with usepeerdns; BYTES_SENT, BYTES_RCVD and
// CONNECT_TIME at ip-down) and standard descriptors on /dev/null, so what goes wrong goes
// to syslog. The ipparam is what the helper wrote: the dial's token, then ":" and the
// helper's socket when it is not the default one.
#include <syslog.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "helperlink/helperclient.h"

#ifndef QUORVIN_HOOK_VERB
#error "QUORVIN_HOOK_VERB names the request: link-up or link-down"
#endif

namespace {

using namespace quorvin;

constexpr std::size_t tokenlength = 32;

bool hextoken(std::string_view text) {
  if (text.size() != tokenlength) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int complain(const std::string& text) {
  ::syslog(LOG_ERR, "%s", text.c_str());
  return 1;
}

// The variable `name` of pppd's environment when it is set and not empty.
void fromenvironment(helperfields& fields, const char* name, const char* key) {
  const char* value = std::getenv(name);
  if (value && *value) fields.emplace_back(key, value);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = QUORVIN_HOOK_VERB;
  ::openlog(verb == "link-up" ? "quorvin-ppp-up" : "quorvin-ppp-down", LOG_PID, LOG_DAEMON);
  if (argc < 7) return complain("pppd passes six arguments; got " + std::to_string(argc - 1));
  const std::string_view ipparam = argv[6];
  const std::string_view token = ipparam.substr(0, tokenlength);
  std::string socket = defaulthelpersocket;
  if (!hextoken(token)) return complain("the ipparam holds no dial token");
  if (ipparam.size() > tokenlength) {
    const std::string_view rest = ipparam.substr(tokenlength);
    if (rest.size() < 2 || rest[0] != ':' || rest[1] != '/')
      return complain("the ipparam's socket is not an absolute path");
    socket = std::string(rest.substr(1));
  }

  // The helper checks every value; they go as pppd gave them.
  helperfields fields{{"token", std::string(token)}, {"ifname", argv[1]}};
  if (verb == "link-up") {
    fields.emplace_back("local", argv[4]);
    fields.emplace_back("remote", argv[5]);
    fromenvironment(fields, "DNS1", "dns1");
    fromenvironment(fields, "DNS2", "dns2");
  } else {
    fromenvironment(fields, "BYTES_SENT", "sent");
    fromenvironment(fields, "BYTES_RCVD", "received");
    fromenvironment(fields, "CONNECT_TIME", "time");
  }
  try {
    helperclient client(socket, std::chrono::seconds(5));
    const helperanswer a = client.request(verb, fields);
    if (!a.ok) return complain("quorvin-helper refused " + verb + ": " + a.code + " " + a.text);
  } catch (const helpererror& e) {
    return complain(e.what());
  }
  return 0;
}
