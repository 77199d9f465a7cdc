/*
 * Plays resolved's link manager on a given bus. The constructor connects, registers the method
 * table and claims the name; only if all three succeed does it set ready and start a thread that
 * serves messages. Each handler reads its arguments into a call, then either refuses with
 * AccessDenied when a refusal text is set or records the call under the mutex and replies with
 * nothing. calls() hands tests a copy, and the destructor stops the thread before closing the bus.
 */
#pragma once

// A stand-in for systemd-resolved on a private bus.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvin::testing {

// org.freedesktop.resolve1.Manager's SetLinkDNS, SetLinkDomains, SetLinkDefaultRoute and
// RevertLink as resolved offers them, recording each call; with `refusal` set it answers
// every call with AccessDenied.
class fakeresolved {
 public:
  // One recorded call. Fields a method does not use keep their defaults, so tests can compare
  // whole calls.
  struct call {
    std::string method;
    int ifindex = 0;
    std::vector<std::pair<int, std::string>> addresses;  // family, dotted
    bool interactive = false;
    std::vector<std::pair<std::string, bool>> domains;  // name, routing only
    int flag = -1;                                      // SetLinkDefaultRoute's
    bool operator==(const call&) const = default;
  };

  explicit fakeresolved(const std::string& address, std::string refusal = {})
      : refusal_(std::move(refusal)) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    // Marks the connection as a bus client, so it says Hello and can then request a name.
    sd_bus_set_bus_client(bus_, 1);
    // On any failure the constructor returns with ready_ false and no thread; the destructor then
    // skips the join.
    if (sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/resolve1",
                                 "org.freedesktop.resolve1.Manager", vtable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.resolve1", 0) < 0)
      return;
    ready_ = true;
    thread_ = std::thread([this] {
      while (!stopping_) {
        // Handles every pending message, then waits at most 20000 µs (20 ms), so stopping_ is
        // noticed within about that time.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, 20000);
      }
    });
  }
  ~fakeresolved() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  fakeresolved(const fakeresolved&) = delete;
  fakeresolved& operator=(const fakeresolved&) = delete;

  bool ready() const { return ready_; }
  // Handlers run on the bus thread, so the list is copied under the lock.
  std::vector<call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  int refuse(sd_bus_error* error) {
    // Returns the negative code from sd_bus_error_set, which makes sd-bus send the error reply.
    return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, refusal_.c_str());
  }
  void record(call c) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(c));
  }
  static int setlinkdns(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* self = static_cast<fakeresolved*>(data);
    call c;
    c.method = "SetLinkDNS";
    // Records whether the caller allowed interactive authorization.
    c.interactive = sd_bus_message_get_allow_interactive_authorization(m) > 0;
    sd_bus_message_read(m, "i", &c.ifindex);
    sd_bus_message_enter_container(m, 'a', "(iay)");
    // Each entry is a family and raw bytes. Four bytes are shown as IPv4 and sixteen as IPv6; any
    // other length stays "?". The family is kept as sent.
    while (sd_bus_message_enter_container(m, 'r', "iay") > 0) {
      int family = 0;
      const void* bytes = nullptr;
      std::size_t size = 0;
      sd_bus_message_read(m, "i", &family);
      sd_bus_message_read_array(m, 'y', &bytes, &size);
      char text[INET6_ADDRSTRLEN] = "?";
      if (size == 4 || size == 16)
        inet_ntop(size == 4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
      c.addresses.emplace_back(family, text);
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    // Arguments are still read in full before the refusal check, but a refused call is not
    // recorded.
    if (!self->refusal_.empty()) return self->refuse(error);
    self->record(std::move(c));
    return sd_bus_reply_method_return(m, "");
  }
  static int revertlink(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* self = static_cast<fakeresolved*>(data);
    call c;
    c.method = "RevertLink";
    c.interactive = sd_bus_message_get_allow_interactive_authorization(m) > 0;
    sd_bus_message_read(m, "i", &c.ifindex);
    if (!self->refusal_.empty()) return self->refuse(error);
    self->record(std::move(c));
    return sd_bus_reply_method_return(m, "");
  }
  static int setlinkdomains(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* self = static_cast<fakeresolved*>(data);
    call c;
    c.method = "SetLinkDomains";
    c.interactive = sd_bus_message_get_allow_interactive_authorization(m) > 0;
    sd_bus_message_read(m, "i", &c.ifindex);
    sd_bus_message_enter_container(m, 'a', "(sb)");
    const char* name = nullptr;
    int routing = 0;
    // Reads one struct at a time until the array ends; a missing name is recorded as empty.
    while (sd_bus_message_read(m, "(sb)", &name, &routing) > 0)
      c.domains.emplace_back(name ? name : "", routing != 0);
    sd_bus_message_exit_container(m);
    if (!self->refusal_.empty()) return self->refuse(error);
    self->record(std::move(c));
    return sd_bus_reply_method_return(m, "");
  }
  static int setlinkdefaultroute(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* self = static_cast<fakeresolved*>(data);
    call c;
    c.method = "SetLinkDefaultRoute";
    c.interactive = sd_bus_message_get_allow_interactive_authorization(m) > 0;
    // A D-Bus boolean is read into an int; the stored value replaces the -1 default.
    int flag = 0;
    sd_bus_message_read(m, "ib", &c.ifindex, &flag);
    c.flag = flag;
    if (!self->refusal_.empty()) return self->refuse(error);
    self->record(std::move(c));
    return sd_bus_reply_method_return(m, "");
  }
  // Each method takes the listed arguments and returns nothing. SD_BUS_VTABLE_UNPRIVILEGED lets
  // unprivileged peers call them.
  static constexpr sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("SetLinkDNS", "ia(iay)", "", setlinkdns, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("RevertLink", "i", "", revertlink, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", setlinkdomains, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SetLinkDefaultRoute", "ib", "", setlinkdefaultroute,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  std::string refusal_;
  bool ready_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<call> calls_;
};

}  // namespace quorvin::testing
