#pragma once

// What the dial tests of quorvin-helper share: a dial's fields, reading its answers and
// starting a helper that dials with the stand-in pppd.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/appfixture.h"
#include "helper/runninghelper.h"
#include "helperlink/helperclient.h"
#include "testprograms.h"

namespace quorvin::testing {

inline const std::string fakepppd = QUORVIN_FAKEPPPD;
inline const std::string secret = "s3cr#t \"pass\" word";
// The link hooks, built beside the helper.
inline const std::string ipuphook =
    (std::filesystem::path(QUORVIN_HELPER).parent_path() / "quorvin-ppp-up").string();
inline const std::string ipdownhook =
    (std::filesystem::path(QUORVIN_HELPER).parent_path() / "quorvin-ppp-down").string();

// The link the stand-in brings up through ip-up: the counters are read from `lo`.
inline const char* const uplink = "lo 10.64.0.2 10.64.0.1 10.64.0.53";

inline helperfields dialfields(const std::string& password = secret,
                               const std::string& server = "127.0.0.1") {
  return {{"entry", "20240101120000"}, {"server", server},  {"user", "alice"},
          {"password", password},      {"encryption", "2"}, {"options", "0"}};
}

// The answer's `key`, or "<none>".
inline std::string field(const helperanswer& a, const std::string& key) {
  const std::string* v = helperfield(a.fields, key);
  return v ? *v : "<none>";
}

// Asks dial-status until the state is no longer `from` (or the tries run out).
inline helperanswer settled(helperclient& c, const std::string& from = "dialling") {
  helperanswer a;
  for (int i = 0; i < 400; ++i) {
    a = c.request("dial-status");
    if (field(a, "state") != from) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return a;
}

// The pid of the pppd the helper's log says it started last.
inline pid_t startedpid(const std::string& log) {
  const std::string mark = "started pppd pid=";
  const std::size_t at = log.rfind(mark);
  if (at == std::string::npos) return -1;
  return static_cast<pid_t>(std::stol(log.substr(at + mark.size())));
}

inline bool gone(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Every file's bytes in `folder`.
inline std::string filesin(const std::filesystem::path& folder) {
  std::string out;
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& f : std::filesystem::directory_iterator(folder)) out += readall(f.path());
  return out;
}

inline std::size_t countfiles(const std::filesystem::path& folder) {
  if (!std::filesystem::exists(folder)) return 0;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// The ipparam the stand-in was given (the dial's token, then ":" and the socket when not
// the default one), once it has written its record; "<none>" when it does not.
inline std::string ipparamof(const std::string& record) {
  const std::string mark = "value-ipparam ";
  for (int i = 0; i < 400; ++i) {
    const std::string text = std::filesystem::exists(record) ? readall(record) : "";
    const std::size_t at = text.find(mark);
    if (at != std::string::npos) {
      const std::size_t colon = text.find(':', at);
      const std::size_t length = std::stoul(text.substr(at + mark.size(), colon));
      return text.substr(colon + 1, length);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "<none>";
}

// Waits until a hanging stand-in waits for its signal, all its log lines written.
inline bool recordwaiting(const std::string& record) {
  for (int i = 0; i < 400; ++i) {
    if (std::filesystem::exists(record) &&
        readall(record).find("state 7:waiting") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

inline std::string tokenof(const std::string& record) {
  return ipparamof(record).substr(0, 32);
}

// What the stand-in plays: log lines, then the link up through ip-up (`up`, see the
// stand-in), then hanging or down through ip-down (`down`) and exiting with `exit`.
struct scenario {
  std::string log;
  std::string up;
  bool hang = false;
  std::string down;
  int exit = 0;
};

// A helper dialling with the stand-in in `netns` ("": this one); the stand-in records
// into `record`.
inline std::unique_ptr<runninghelper> dialhelper(const scenario& s, const std::string& record,
                                                 const std::string& netns = "") {
  const std::string code = std::to_string(s.exit);
  envvar r("FAKEPPPD_RECORD", record.c_str());
  envvar l("FAKEPPPD_LOG", s.log.c_str());
  envvar u("FAKEPPPD_UP", s.up.empty() ? nullptr : s.up.c_str());
  envvar h("FAKEPPPD_HANG", s.hang ? "1" : "0");
  envvar d("FAKEPPPD_DOWN", s.down.empty() ? nullptr : s.down.c_str());
  envvar e("FAKEPPPD_EXIT", code.c_str());
  return std::make_unique<runninghelper>(netns, std::vector<std::string>{"--pppd", fakepppd});
}

}  // namespace quorvin::testing
