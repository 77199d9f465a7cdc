#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backends/sim/simdialusers.h"
#include "backends/sim/simnetwork.h"
#include "platform/dialup.h"
#include "support/eventloop.h"

namespace quorvin {

// The simulated machine's dial-up networking. A dial to an address behaves as the
// simulated network says: after the host's dial time it comes up, fails with the host's
// code, or hangs without an answer for ever; a host that drops loses the link its drop
// time after it came up. A dial that would come up authenticates first: credentials the
// simulated servers do not accept fail it with 691. While a link is up its counters grow
// at fixed rates, and its client address comes from the simulated tunnel network
// 10.77.0.0/16. Nothing is sent anywhere: all of it is timers on the loop's clock.
class simdialup : public dialup {
 public:
  // Bytes per second moved while a link is up.
  static constexpr std::uint32_t sendrate = 1500;
  static constexpr std::uint32_t receiverate = 12000;

  simdialup(eventloop& loop, simnetwork net, simdialusers users);
  ~simdialup() override;

  int PutAllEntryProps(const std::string& entry, const rasentry& props) override;
  int PutDialProps(const std::string& entry, const dialparams& credentials) override;
  int GetDialParams(const std::string& entry, dialparams& out) override;
  int ConnectEx(const std::string& entry, const dialparams& credentials,
                std::uint64_t& handle) override;
  int ConnectState() const override { return state_; }
  std::string StatusStr() const override { return status_; }
  void CurrentStatusEx(std::uint64_t handle) override;
  void DisconnectEx(std::uint64_t handle, int waitms) override;
  int ValidateName(const std::string& entry) const override;
  std::optional<activeconnection> GetConnection() const override;
  int DeletePhonebook(const std::string& entry) override;
  int GetProtocolEx(std::uint64_t handle, std::string& ClientIP) const override;
  int GetEntryProperties(const std::string& entry, std::string& PhoneCanonical) const override;
  void setperfconnection(std::uint64_t handle) override { perfhandle_ = handle; }
  void GetPerfStats() override;
  trafficcounters perfstats() const override { return perf_; }
  void ResetPerfStats() override { perf_ = {}; }
  void preparestore(registrystore& localmachine) override;

  // What the simulated machine shows of itself, for tests and the demo.
  bool hasentry(const std::string& entry) const { return phonebook_.count(entry) != 0; }
  const rasentry* entryprops(const std::string& entry) const;
  std::size_t connectioncount() const { return connections_.size(); }
  // The client addresses of the links that are up, oldest link first.
  std::vector<std::string> linkaddresses() const;

  // The text this layer gives for a state or an error code.
  static std::string statetext(int state);

 private:
  struct nocaseless {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  struct phonebookentry {
    rasentry props;
    dialparams credentials;
  };
  struct connection {
    std::string entry;
    std::string server;
    int state = 0;
    std::int64_t upat = -1;  // tick the link came up
    std::string clientip;
    dialparams credentials;  // kept until the server has checked them
  };
  enum class eventkind { settle, drop };

  void notify(std::uint64_t handle, int state);
  void schedule(std::int64_t due, std::uint64_t handle, eventkind what);
  void rearm();
  void tick();
  void settle(std::uint64_t handle);
  void end(std::uint64_t handle);
  std::string nextclientip();

  eventloop& loop_;
  simnetwork net_;
  simdialusers users_;
  std::map<std::string, phonebookentry, nocaseless> phonebook_;
  std::map<std::uint64_t, connection> connections_;
  std::multimap<std::int64_t, std::pair<std::uint64_t, eventkind>> events_;
  std::unique_ptr<looptimer> timer_;
  std::uint64_t nexthandle_ = 1;
  std::uint64_t dialing_ = 0;  // the dial whose notifications this object receives
  unsigned clients_ = 0;
  int state_ = rasnone;
  std::string status_;
  std::uint64_t perfhandle_ = 0;
  trafficcounters perf_;
};

}  // namespace quorvin
