#pragma once

#include <chrono>
#include <memory>

#include "platform/pinger.h"

namespace quorvin {

// One echo as measured, finer than the whole milliseconds of echoresult.
struct echomeasure {
  echoresult result;
  std::chrono::nanoseconds rtt{0};  // when replied
  bool kernelstamp = false;         // rtt taken from the kernel's receive time stamp
  int replybytes = 0;               // data bytes the reply carried
};

// ICMP echo on Linux over one socket shared by all callers: an unprivileged ICMP datagram
// socket where net.ipv4.ping_group_range admits the process's group, a raw socket otherwise.
// A receiver thread hands each reply to the waiting request with the same identifier,
// sequence number, source address and payload tag, so any number of requests may be out at
// once. The socket belongs to the network namespace of the thread that made the pinger.
class linuxpinger : public pinger {
 public:
  enum class sockettype { datagram, raw };

  // Throws platformerror when neither kind of socket may be opened.
  linuxpinger();
  ~linuxpinger() override;
  linuxpinger(const linuxpinger&) = delete;
  linuxpinger& operator=(const linuxpinger&) = delete;

  echoresult echo(const echorequest& request) override;
  echomeasure measure(const echorequest& request);
  sockettype kind() const;

 private:
  struct state;
  std::unique_ptr<state> s;
};

}  // namespace quorvin
