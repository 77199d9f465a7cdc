/*
 * Changes systemd-resolved's per-link DNS settings by calling methods on its Manager object over
 * sd-bus. Each public method opens its own connection, turns the interface name into an index,
 * builds a call with newcall, appends arguments through check and sends it with send, so any
 * failure ends as a thrown resolvererror. unavailable is the exception: it reports problems as a
 * returned string, and an empty string means usable. takealllookups makes two calls on one
 * connection and then runs setlinkdns, which opens a second connection.
 */
#include "kernel/linuxresolver.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace quorvin {

namespace {

// The bus name, object path and interface that every call made through newcall targets.
constexpr const char* service = "org.freedesktop.resolve1";
constexpr const char* path = "/org/freedesktop/resolve1";
constexpr const char* manager = "org.freedesktop.resolve1.Manager";
// A polkit prompt may wait for the user.
constexpr std::uint64_t calltimeoutus = 120ull * 1000 * 1000;

// Deleters for unique_ptr: the bus one flushes queued outgoing messages before it closes and drops
// the connection.
struct busdrop {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct messagedrop {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using busptr = std::unique_ptr<sd_bus, busdrop>;
using messageptr = std::unique_ptr<sd_bus_message, messagedrop>;

// Owns the sd_bus_error a call fills in and frees it on scope exit. text prefers the bus's own
// message and otherwise uses strerror of the negated return code, since sd-bus returns negative
// errno values.
class buserror {
 public:
  ~buserror() { sd_bus_error_free(&e); }
  sd_bus_error e = SD_BUS_ERROR_NULL;
  std::string text(int r) const {
    if (e.message && *e.message) return e.message;
    return std::strerror(-r);
  }
};

// The bus, or the reason there is none.
busptr openbus(const std::string& address, std::string& why) {
  // An empty address means the system bus. Otherwise the bus is created, given the address, marked
  // as a client and started, and the chain stops at the first negative result.
  sd_bus* raw = nullptr;
  int r = 0;
  if (address.empty()) {
    r = sd_bus_open_system(&raw);
  } else if ((r = sd_bus_new(&raw)) >= 0 && (r = sd_bus_set_address(raw, address.c_str())) >= 0 &&
             (r = sd_bus_set_bus_client(raw, 1)) >= 0) {
    r = sd_bus_start(raw);
  }
  // Wrapped before r is checked, so a bus that sd_bus_new made but a later step failed on is still
  // released.
  busptr bus(raw);
  if (r < 0) {
    why = std::string("cannot reach the system bus: ") + std::strerror(-r);
    return nullptr;
  }
  return bus;
}

// The throwing form of openbus, used by every method that makes a change.
busptr connected(const std::string& address) {
  std::string why;
  busptr bus = openbus(address, why);
  if (!bus) throw resolvererror(why);
  return bus;
}

// if_nametoindex gives 0 for an unknown name, and an empty name is mapped to 0 without asking, so
// both report the same error.
int linkindex(const std::string& link) {
  const unsigned index = link.empty() ? 0 : ::if_nametoindex(link.c_str());
  if (index == 0) throw resolvererror("no network interface named \"" + link + "\"");
  return static_cast<int>(index);
}

messageptr newcall(sd_bus* bus, const char* method) {
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_message_new_method_call(bus, &raw, service, path, manager, method);
  if (r < 0) throw resolvererror(std::string("cannot make a D-Bus call: ") + std::strerror(-r));
  messageptr m(raw);
  // Lets polkit prompt for authorization, which is why calltimeoutus is as long as 120 seconds.
  sd_bus_message_set_allow_interactive_authorization(m.get(), 1);
  return m;
}

// Only success matters, so the reply's contents are never read. A failure is reported with the bus
// error's text when there is one.
void send(sd_bus* bus, sd_bus_message* m) {
  buserror error;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call(bus, m, calltimeoutus, &error.e, &reply);
  sd_bus_message_unref(reply);
  if (r < 0) throw resolvererror(error.text(r));
}

void check(int r) {
  if (r < 0) throw resolvererror(std::string("cannot build a D-Bus call: ") + std::strerror(-r));
}

}  // namespace

linuxresolver::linuxresolver(std::string busaddress) : busaddress_(std::move(busaddress)) {}

// Returns the reason calls would fail, or an empty string. The reply is wrapped in held so it is
// released on every return path, and when the call fails, r < 0 skips reading the boolean.
std::string linuxresolver::unavailable() {
  std::string why;
  busptr bus = openbus(busaddress_, why);
  if (!bus) return why;
  buserror error;
  sd_bus_message* reply = nullptr;
  int r =
      sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &error.e, &reply, "s", service);
  messageptr held(reply);
  int owned = 0;
  if (r >= 0) r = sd_bus_message_read(reply, "b", &owned);
  if (r < 0) return "cannot ask the system bus for systemd-resolved: " + error.text(r);
  if (!owned) return "systemd-resolved is not running";
  return {};
}

// Every address is parsed before the bus is opened, so bad input fails without any call. The
// call's body is the link index, then an array of (family, address bytes) records holding 4 bytes
// per IPv4 server.
void linuxresolver::setlinkdns(const std::string& link, const std::vector<std::string>& servers) {
  const int index = linkindex(link);
  std::vector<in_addr> addresses;
  for (const auto& s : servers) {
    in_addr a{};
    if (::inet_pton(AF_INET, s.c_str(), &a) != 1) {
      throw resolvererror("\"" + s + "\" is not an IPv4 address");
    }
    addresses.push_back(a);
  }
  busptr bus = connected(busaddress_);
  messageptr m = newcall(bus.get(), "SetLinkDNS");
  check(sd_bus_message_append(m.get(), "i", index));
  check(sd_bus_message_open_container(m.get(), 'a', "(iay)"));
  for (const in_addr& a : addresses) {
    check(sd_bus_message_open_container(m.get(), 'r', "iay"));
    check(sd_bus_message_append(m.get(), "i", AF_INET));
    check(sd_bus_message_append_array(m.get(), 'y', &a, sizeof a));
    check(sd_bus_message_close_container(m.get()));
  }
  check(sd_bus_message_close_container(m.get()));
  send(bus.get(), m.get());
}

// Undoes the link's per-link settings through RevertLink. The name is checked before any
// connection is made.
void linuxresolver::revertlink(const std::string& link) {
  const int index = linkindex(link);
  busptr bus = connected(busaddress_);
  messageptr m = newcall(bus.get(), "RevertLink");
  check(sd_bus_message_append(m.get(), "i", index));
  send(bus.get(), m.get());
}

void linuxresolver::takealllookups(const std::string& link,
                                   const std::vector<std::string>& servers) {
  const int index = linkindex(link);
  busptr bus = connected(busaddress_);
  // The routing first, then the servers: servers without it could take a lookup the
  // old way in between.
  // "~." routes every name here, as a VPN that carries everything asks for.
  messageptr domains = newcall(bus.get(), "SetLinkDomains");
  check(sd_bus_message_append(domains.get(), "i", index));
  // An array of one (domain, routing-only) pair: "." with true, which is the "~." form.
  check(sd_bus_message_append(domains.get(), "a(sb)", 1, ".", 1));
  send(bus.get(), domains.get());
  messageptr route = newcall(bus.get(), "SetLinkDefaultRoute");
  // The link index and true.
  check(sd_bus_message_append(route.get(), "ib", index, 1));
  send(bus.get(), route.get());
  // Opens its own connection and looks the link index up again.
  setlinkdns(link, servers);
}

}  // namespace quorvin
