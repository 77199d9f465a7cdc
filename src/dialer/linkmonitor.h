#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "session/context.h"

namespace quorvin {

class dialer;

// Watches a dial once it has started: its outcome (`dialupstatus`), its time-out
// (`dialupcheck`), and the online time and traffic while the link is up (`rast12`).
class linkmonitor {
 public:
  linkmonitor(appcontext& c, dialer& d);

  void dialupstatusTimer();
  void dialupcheckTimer();
  void rast12Timer();

 private:
  void linkup();
  void failure(bool resetstats);
  void handoff();

  appcontext& c_;
  dialer& d_;
};

// Bytes in units of 1000, rounded to the nearest whole number, halves to even.
std::uint32_t kilobytes(std::uint32_t bytes);
// "hh:nn:ss" of the time of day part of a duration, so it wraps after 24 hours.
std::string onlinetime(std::chrono::milliseconds online);
// The status text for a failed dial's error code, in the language of `langmode`.
std::string failuretext(int langmode, int code);

}  // namespace quorvin
