#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "helper/pppdexit.h"
#include "ppp/pppdoptions.h"

namespace quorvin {

// The descriptors pppd finds its secret and its log on; the options name them.
inline constexpr int pppdpasswordfd = 3;
inline constexpr int pppdlogfd = 4;
// How long a hang-up lets pppd close the link before it is killed.
inline constexpr std::chrono::milliseconds pppdgrace{2000};

// One pppd run, watched to its end. pppd gets `file <options>` and `extra` as its
// arguments, its own session, the secret on a pipe at `pppdpasswordfd` (written and
// closed before it starts, so it reads it whole) and its log, standard output and error
// on a pipe at `pppdlogfd`. The options file goes when pppd has ended; a run still going
// when its owner goes is hung up.
class pppdrun {
 public:
  // Starts `program`. `password` is wiped whether or not it starts. Throws pppderror
  // for a secret the passwordfd plugin would misread and when pppd cannot be started.
  pppdrun(const std::string& program, pppdfile options, std::string& password,
          const std::vector<std::string>& extra = {});
  ~pppdrun();
  pppdrun(const pppdrun&) = delete;
  pppdrun& operator=(const pppdrun&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return !ended_; }
  // Takes in what pppd logged so far and notes whether it ended; never blocks.
  void poll();
  // Waits at most `within` for pppd to end; whether it has.
  bool waitfor(std::chrono::milliseconds within);
  // Waits until pppd ends.
  const pppdend& wait();
  // Asks pppd to close the link (SIGTERM) and, when it has not ended within `pppdgrace`,
  // kills it and the processes descending from it then (each checked by its start time).
  const pppdend& hangup();
  // The link's IP layer is up, as the ip-up hook reports it.
  void markup() { up_ = true; }
  // From now on only `markup` says the link came up, not pppd's log.
  void upbyhooks() { logup_ = false; }

  // How it ended; meaningful once it has.
  const pppdend& end() const { return end_; }
  // The dial-up layer's code for that end.
  int errorcode() const { return pppderrorcode(end_, signs_); }
  // pppd's log lines, the last `keptlines` of them.
  const std::vector<std::string>& log() const { return log_; }
  const std::string& optionspath() const { return options_.path(); }

  static constexpr std::size_t keptlines = 400;

 private:
  // Reads the log and reaps pppd until it has ended or `until` has passed.
  void pump(std::chrono::steady_clock::time_point until);
  bool reap(bool block);
  void readlog();
  void addline(std::string line);

  pppdfile options_;
  pid_t pid_ = -1;
  int logfd_ = -1;
  int pidfd_ = -1;
  bool ended_ = false;
  bool up_ = false;
  bool logup_ = true;
  pppdend end_;
  pppdsigns signs_ = 0;
  std::string partial_;
  std::vector<std::string> log_;
};

// The version `program --version` reports, as pppdcall counts it; 0 when it says none
// within two seconds.
int pppdversionat(const std::string& program);

}  // namespace quorvin
