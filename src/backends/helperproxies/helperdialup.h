#pragma once

#include <map>
#include <memory>
#include <string>

#include "helperlink/helperprotocol.h"
#include "platform/dialup.h"
#include "ppp/l2tpreadiness.h"

namespace quorvin {

class helperclient;

// PPTP and L2TP/IPsec dial-up through `quorvin-helper`, which runs pppd, xl2tpd and
// strongSwan as root. Entries and their
// credentials live in this object only, never on disk; the password reaches the helper
// on its socket when a dial starts. The dial's state is asked of the helper whenever it
// is read.
class helperdialup : public dialup {
 public:
  // States while a dial is under way, below 601 like every progress state.
  static constexpr int connectingdevice = 2;

  explicit helperdialup(std::string socketpath = defaulthelpersocket);
  ~helperdialup() override;

  int PutAllEntryProps(const std::string& entry, const rasentry& props) override;
  int PutDialProps(const std::string& entry, const dialparams& credentials) override;
  int GetDialParams(const std::string& entry, dialparams& out) override;
  int ConnectEx(const std::string& entry, const dialparams& credentials,
                std::uint64_t& handle) override;
  int ConnectState() const override;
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
  // The dial-up layer's parameters key, which the connect flow looks for before an L2TP
  // dial; the helper has dial-up on every machine it runs on.
  void preparestore(registrystore& localmachine) override;

  // Why the last dial could not be started, in plain words; empty when it could.
  const std::string& refusal() const { return reason_; }
  // The helper's answer to a greeting: why it cannot be asked, empty when it answers.
  std::string unavailable() const override;

  // Readies this machine for L2TP as far as the helper can tell (strongSwan only when an
  // L2TP entry has a key): what is missing,
  // in plain words; the helper being unreachable is one such thing.
  l2tpreadiness checkl2tp();
  std::vector<l2tpproblem> readyl2tp() override { return checkl2tp().problems; }

  static std::string statetext(int state);

 private:
  struct entry {
    rasentry props;
    dialparams credentials;
  };
  // Asks the helper how the current dial stands and stores it.
  void refresh() const;
  void setstate(int state) const;

  std::string path_;
  std::unique_ptr<helperclient> client_;
  std::map<std::string, entry> phonebook_;
  std::uint64_t nexthandle_ = 1;
  std::uint64_t handle_ = 0;  // the current dial's
  std::string dialentry_;
  mutable int state_ = rasnone;
  mutable std::string status_;
  mutable std::string localip_;
  std::string reason_;
  std::uint64_t perfhandle_ = 0;
  trafficcounters perf_;
};

}  // namespace quorvin
