#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "helper/pppdexit.h"
#include "helper/pppdhooks.h"
#include "helperlink/helperprotocol.h"

namespace quorvin {

class ledger;

struct helperreply;
class tunnelrouting;

// How long the IPsec step may take from the dial's start. Over IKEv1 a wrong key shows
// only as retransmits without an answer, so the step fails when this time is up.
inline constexpr std::chrono::seconds ipsecwatchdog{30};
// How long strongSwan and xl2tpd get to end on SIGTERM before they are killed, and how
// long strongSwan gets to take the SA down: a hang-up is through well within the
// client's time-out.
inline constexpr std::chrono::seconds l2tpgrace{2};
inline constexpr std::chrono::seconds ipsecdownwait{3};

struct l2tpdialconfig {
  std::string xl2tpd = "/usr/sbin/xl2tpd";
  std::string starter = "/usr/lib/ipsec/starter";
  std::string charon = "/usr/lib/ipsec/charon";  // started by starter; checked for readiness
  std::string ipsec = "/usr/sbin/ipsec";
  // Where the UDP sockets are listed: IKE's port 500 and L2TP's 1701 must be free.
  std::vector<std::string> udptables = {"/proc/net/udp", "/proc/net/udp6"};
  std::string folder;                        // 0700 folder for the dial's files, made at need
  std::string netfolder = "/sys/class/net";  // where the interfaces' counters are
  std::function<void(const std::string&)> log = [](const std::string&) {};
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  bool watcher = true;  // a thread that moves the dials on and fires the time-outs
  // What pppd runs at ip-up and ip-down; with them the link is up only once ip-up says so.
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

// The link as pppd's own log file tells it.
struct l2tplinkstate {
  bool up = false;     // IPCP came up
  bool ended = false;  // pppd said it exits
  std::string ifname, local, remote, dns1, dns2;
  pppdsigns signs = 0;
};

// Takes in the lines pppd added to its log file since the last call. The one source of
// the link's state for L2TP, since pppd runs under xl2tpd, not under the helper.
class pppdlogreader {
 public:
  explicit pppdlogreader(std::string path) : path_(std::move(path)) {}
  void read(l2tplinkstate& state);
  // Whether pppd has made its log file, which it does only once it has read its options.
  bool opened() const { return opened_; }

 private:
  std::string path_;
  std::size_t offset_ = 0;
  std::string partial_;
  bool opened_ = false;
};

// L2TP dials, at most one per served user: with a key strongSwan brings the IPsec SA up
// first; an xl2tpd of the dial's own dials and starts pppd. Safe to call from many threads.
class helperl2tp {
 public:
  explicit helperl2tp(l2tpdialconfig config);
  ~helperl2tp();
  helperl2tp(const helperl2tp&) = delete;
  helperl2tp& operator=(const helperl2tp&) = delete;

  // `fields` hold the password and, for L2TP/IPsec, the pre-shared key; both are wiped
  // whatever the outcome. Without a key the dial is plain L2TP.
  // `client`: the process that asks; when it ends, the dial is hung up (0: never).
  helperreply dial(uid_t user, helperfields& fields, pid_t client = 0);
  helperreply status(uid_t user);
  helperreply hangup(uid_t user);
  helperreply stats(uid_t user);
  // What this machine lacks to dial L2TP, in plain words; strongSwan and IKE's port are
  // asked for only when the dial will use IPsec.
  helperreply readiness(bool ipsec);
  // Where the dials' ip-up and ip-down programs report, by the dial's token.
  hooktable& hooks() { return hooks_; }
  // Whether the user has a dial that is dialling or up.
  bool busy(uid_t user);
  // Whether the user's last dial was one of these.
  bool has(uid_t user);
  void hangupall();
  // Moves every dial on: its steps, its time-outs, pppd's log.
  void refreshall();

 private:
  struct link;
  void refresh(link& l);
  bool advance(link& l);
  void startxl2tpd(link& l);
  void finish(link& l, int code, const std::string& why);
  // Records what the dial has made and started so far.
  void record(link& l);
  // Takes in pppd's log and the hooks' reports.
  void takein(link& l);
  bool up(const link& l) const;

  l2tpdialconfig config_;
  std::mutex lock_;
  std::map<uid_t, std::unique_ptr<link>> links_;
  hooktable hooks_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace quorvin
