#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "helper/pppdhooks.h"
#include "helperlink/helperprotocol.h"
#include "platform/routetable.h"

namespace quorvin {

class ledger;

struct helperreply;
class tunnelrouting;
class pppdfolder;
class routetable;

// How long a dial may take to come up before it is hung up.
inline constexpr std::chrono::seconds dialwatchdog{60};

struct dialerconfig {
  std::string pppd = "/usr/sbin/pppd";
  std::string pptp = "/usr/sbin/pptp";
  std::string folder;                        // 0700 folder for the options files, made at need
  std::string netfolder = "/sys/class/net";  // where the interfaces' counters are
  std::function<void(const std::string&)> log = [](const std::string&) {};
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  bool watcher = true;  // a thread that reaps ended runs and fires the watchdog
  // What pppd runs at ip-up and ip-down; without them no link comes up.
  std::string ipup;
  std::string ipdown;
  // The helper's socket, for those programs to report to.
  std::string socket = defaulthelpersocket;
  // Where the host route to the server goes; none without.
  tunnelrouting* tunnel = nullptr;  // the machine's tunnel; none in tests of the dial alone
  int pppdversion = 0;              // as pppdcall counts it; 0 unknown
  // Where what each dial makes is recorded, to be cleared after a crash; none without.
  ledger* owned = nullptr;
};

// PPTP dials through pppd, at most one per served user. A user sees and ends only their
// own dial. Safe to call from many threads.
class helperdialer {
 public:
  explicit helperdialer(dialerconfig config);
  ~helperdialer();
  helperdialer(const helperdialer&) = delete;
  helperdialer& operator=(const helperdialer&) = delete;

  // `fields` hold the password; it is wiped whatever the outcome.
  // `client`: the process that asks; when it ends, the dial is hung up (0: never).
  helperreply dial(uid_t user, helperfields& fields, pid_t client = 0);
  helperreply status(uid_t user);
  helperreply hangup(uid_t user);
  helperreply stats(uid_t user);
  // Where the dials' ip-up and ip-down programs report, by the dial's token.
  hooktable& hooks() { return hooks_; }
  // Whether the user has a dial that is dialling or up.
  bool busy(uid_t user);
  // Hangs up every dial; for the helper's stop.
  void hangupall();
  // Looks at every run: takes in their logs, notes ends, fires the watchdog.
  void refreshall();

 private:
  struct link;
  void refresh(link& l);
  void takereport(link& l);
  void finish(link& l, bool hangup);
  void record(uid_t user, link& l);

  dialerconfig config_;
  std::mutex lock_;
  std::unique_ptr<pppdfolder> folder_;
  std::map<uid_t, std::unique_ptr<link>> links_;
  hooktable hooks_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace quorvin
