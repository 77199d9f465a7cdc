#include "backends/helperproxies/helperpinger.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "helperlink/helperclient.h"
#include "platform/routetable.h"

namespace quorvin {

std::string numerichost(const std::string& host) {
  if (ipv4value(host)) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_RAW;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
  std::uint32_t value = 0;
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  std::memcpy(&value, &in->sin_addr, 4);
  ::freeaddrinfo(found);
  return ipv4text(value);
}

helperpinger::helperpinger(std::string socketpath) : path_(std::move(socketpath)) {}

echoresult helperpinger::echo(const echorequest& request) {
  echoresult result;
  const std::string host = numerichost(request.host);
  if (host.empty()) {
    result.what = echoresult::outcome::unresolved;
    return result;
  }
  // The helper takes 1 ms to 10 s.
  const int timeout = std::clamp(request.timeoutms, 1, 10000);
  try {
    helperclient client(path_, std::chrono::milliseconds(timeout) + std::chrono::seconds(5));
    const helperanswer a = client.request("echo", {{"host", host},
                                                   {"timeout", std::to_string(timeout)},
                                                   {"size", std::to_string(request.datasize)},
                                                   {"ttl", std::to_string(request.ttl)}});
    const std::string* outcome = a.ok ? helperfield(a.fields, "outcome") : nullptr;
    if (!outcome) return result;  // refused: failed
    if (*outcome == "replied") {
      const std::string* rtt = helperfield(a.fields, "rtt");
      const auto ms = rtt ? helpernumber(*rtt, 0, 10000) : std::nullopt;
      if (!ms) return result;
      result.what = echoresult::outcome::replied;
      result.rttms = static_cast<int>(*ms);
    } else if (*outcome == "timedout") {
      result.what = echoresult::outcome::timedout;
    } else if (*outcome == "unresolved") {
      result.what = echoresult::outcome::unresolved;
    }
  } catch (const helpererror&) {
    // failed
  }
  return result;
}

std::string helperpinger::unavailable() const {
  try {
    helperclient client(path_, std::chrono::seconds(5));
    const helperanswer a = client.request("hello");
    if (a.ok) return {};
    return "quorvin-helper refuses: " + a.text;
  } catch (const helpererror& e) {
    return std::string(e.what()) +
           " (start it as root: quorvin-helper, or systemctl start "
           "quorvin-helper)";
  }
}

}  // namespace quorvin
