#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/pinger.h"

namespace quorvin {

// One echo as measured, finer than the whole milliseconds of echoresult.
struct echomeasure {
  echoresult result;
  std::chrono::nanoseconds rtt{0};  // when replied
  bool kernelstamp = false;         // rtt taken from the kernel's receive time stamp
  bool sendstamp = false;           // and from its transmit stamp for the send time
  int replybytes = 0;               // data bytes the reply carried
};

// ICMP echo on Linux over one socket shared by all callers: an unprivileged ICMP datagram
// socket where net.ipv4.ping_group_range admits the process's group, a raw socket otherwise.
// Callers hand their requests to one sender thread and wait; a receiver thread hands each
// reply to the waiting request with the same identifier, sequence number, source address and
// payload tag, so any number of requests may be out at once. The send time is the kernel's
// transmit stamp where it gives one per send, else the moment the send call returned. The socket
// belongs to the network namespace of the thread that made the pinger.
class linuxpinger : public pinger {
 public:
  enum class sockettype { datagram, raw };
  // Opens an ICMP socket of a type (SOCK_DGRAM or SOCK_RAW): the descriptor, or -1 with
  // errno set.
  using socketopener = std::function<int(int type)>;
  static int opensocket(int type);

  // When neither kind of socket may be opened the pinger is still made: every request
  // then fails at once and `unavailable` says why. Throws platformerror only when the
  // process is out of descriptors for its own wake-up event.
  explicit linuxpinger(const socketopener& open = opensocket);
  ~linuxpinger() override;
  linuxpinger(const linuxpinger&) = delete;
  linuxpinger& operator=(const linuxpinger&) = delete;

  echoresult echo(const echorequest& request) override;
  std::string unavailable() const override;
  echomeasure measure(const echorequest& request);
  sockettype kind() const;

 private:
  struct state;
  std::unique_ptr<state> s;
};

}  // namespace quorvin
