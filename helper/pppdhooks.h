#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helperlink/helperprotocol.h"
#include "platform/routetable.h"

namespace quorvin {

struct helperreply;
class routetable;

// What a dial's ip-up and ip-down programs said.
struct hookreport {
  bool up = false;
  bool down = false;
  std::string ifname, local, remote, dns1, dns2;
  std::string sent, received, time;
};

// The live dials' hook reports by token. Its own lock, never waited for with a dialer's
// lock held the other way round: a hang-up holds the dialer's lock while pppd runs its
// ip-down program, which reports here.
class hooktable {
 public:
  // `reported` runs after each report taken in, to move the dial on.
  explicit hooktable(std::function<void()> reported) : reported_(std::move(reported)) {}
  // A fresh token for `report`, known from now on; none when no random token can be made.
  std::optional<std::string> open(std::shared_ptr<hookreport> report);
  // Forgets `token` and hands back the report's last word.
  hookreport close(const std::string& token, const hookreport& report);
  hookreport read(const hookreport& report);
  // The reports of ip-up and ip-down. The caller checks that root sent them.
  helperreply linkup(const helperfields& fields);
  helperreply linkdown(const helperfields& fields);
  // Whether `fields` carry the token of one of these dials.
  bool knows(const helperfields& fields);

 private:
  std::shared_ptr<hookreport> find(const helperfields& fields, helperreply& refusal);
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<hookreport>> tokens_;
  std::function<void()> reported_;
};

// The word pppd hands its hooks: the token, and the helper's socket when not the usual.
std::string hookparam(const std::string& token, const std::string& socket);

// The answers both dialers give the same way.
struct dialview {
  bool ended = false;
  bool up = false;
  int code = 0;
  std::string ifname, local, remote, dns1, dns2;
  std::string sent, received, time;  // the ended link's totals, when known
};
helperreply statusanswer(const dialview& view);
helperreply endedanswer(int code);
helperreply noneanswer();
// The refusal of a dial while another user's dial holds the machine's tunnel.
helperreply tunnelbusy();
helperreply statsanswer(const std::string& netfolder, bool up, const std::string& ifname);

}  // namespace quorvin
