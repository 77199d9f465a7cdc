#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvin {

class registrystore;

// States of a connection as the dial-up layer reports them. A running dial passes
// through progress states below 601; 602 to 1000 are error codes.
inline constexpr int rasconnected = 8192;
inline constexpr int rasdisconnected = 8193;
inline constexpr int rasnone = 601;  // no connection, or the query failed
inline constexpr int raserrorfirst = 602;
inline constexpr int raserrorlast = 1000;

// Error codes the layer itself gives for calls that fail.
inline constexpr int rasbadhandle = 6;
inline constexpr int rasbadname = 123;
inline constexpr int rasexists = 183;
inline constexpr int rasnoentry = 623;
inline constexpr int rasbaddevice = 633;
inline constexpr int rasnocredentials = 720;

// Option flags of an entry, with the values the platform's phonebook gives them.
namespace raseo {
inline constexpr std::uint32_t ipheadercompression = 0x00000008;
inline constexpr std::uint32_t remotedefaultgateway = 0x00000010;
inline constexpr std::uint32_t swcompression = 0x00000200;
inline constexpr std::uint32_t requireencryptedpw = 0x00000400;
inline constexpr std::uint32_t requiredataencryption = 0x00001000;
inline constexpr std::uint32_t promotealternates = 0x00008000;
inline constexpr std::uint32_t requirepap = 0x00040000;
inline constexpr std::uint32_t custom = 0x00100000;
inline constexpr std::uint32_t previewphonenumber = 0x00200000;
inline constexpr std::uint32_t previewuserpw = 0x01000000;
inline constexpr std::uint32_t requirechap = 0x08000000;
inline constexpr std::uint32_t requiremschap = 0x10000000;
inline constexpr std::uint32_t requiremschap2 = 0x20000000;
}  // namespace raseo

inline constexpr int vpnPptpOnly = 1;
inline constexpr int vpnL2tpOnly = 3;
inline constexpr int typeVNP = 2;  // a VPN entry
inline constexpr int encrypt128bit = 2;
inline constexpr int encryptOptional = 3;
inline constexpr std::uint32_t rasnpip = 0x4;  // TCP/IP framing

// The properties of a phonebook entry.
struct rasentry {
  std::string LocalPhoneNumber;  // the server's address
  std::string DeviceType;
  std::string DeviceName;
  int VpnStrategy = 0;
  int PType = 0;
  int EncryptionType = 0;
  std::uint32_t options = 0;  // raseo flags
  std::uint32_t protocols = 0;
  std::string PresharedKey;  // L2TP/IPsec's pre-shared key; a secret, never logged

  // `PPPDefault`: TCP/IP, IP header compression and the remote default gateway on, the
  // rest off or empty.
  static rasentry pppdefault() {
    rasentry e;
    e.protocols = rasnpip;
    e.options = raseo::ipheadercompression | raseo::remotedefaultgateway;
    return e;
  }
  bool has(std::uint32_t flag) const { return (options & flag) == flag; }
  void set(std::uint32_t flag, bool on) { options = on ? options | flag : options & ~flag; }
};

// Overwrites the text's bytes before it is released, for passwords.
void wipe(std::string& secret) noexcept;

// Dial credentials: a secret for as long as it lives, wiped when it goes.
struct dialparams {
  std::string UserName;
  std::string Password;
  dialparams() = default;
  dialparams(std::string user, std::string password)
      : UserName(std::move(user)), Password(std::move(password)) {}
  dialparams(const dialparams&) = default;
  dialparams& operator=(const dialparams&) = default;
  dialparams(dialparams&& other) noexcept { *this = std::move(other); }
  dialparams& operator=(dialparams&& other) noexcept {
    if (this != &other) {
      clear();
      UserName.swap(other.UserName);
      Password.swap(other.Password);
    }
    return *this;
  }
  ~dialparams() { clear(); }
  void clear() noexcept {
    wipe(UserName);
    wipe(Password);
  }
};

// One thing this machine lacks to dial L2TP, said plainly in both interface languages.
struct l2tpproblem {
  std::string english;
  std::string chinese;
};

// The first active connection: its entry and handle.
struct activeconnection {
  std::string CurConnName;
  std::uint64_t CurRasConn = 0;
};

// Bytes moved on the measured connection, as the platform counts them: unsigned 32-bit.
struct trafficcounters {
  std::uint32_t fPerfXmitCur = 0;
  std::uint32_t fPerfRecvCur = 0;
};

// The machine's dial-up networking: an all-users phonebook of entries with their
// credentials, asynchronous dials, and the state and statistics of connections. One
// object plays the connection, the entry editor and the statistics. Called on the
// interface thread only; the dial's notifications do nothing but store the state code
// and its text, which `ConnectState` and `StatusStr` then read.
class dialup {
 public:
  virtual ~dialup() = default;

  // `PutAllEntryProps`: writes the entry; 0 or an error code.
  virtual int PutAllEntryProps(const std::string& entry, const rasentry& props) = 0;
  // `PutDialProps`: stores the entry's user name and password; 0 or an error code.
  virtual int PutDialProps(const std::string& entry, const dialparams& credentials) = 0;
  // `GetDialParams`: loads the entry's credentials for dialling; 0 or an error code.
  virtual int GetDialParams(const std::string& entry, dialparams& out) = 0;
  // `ConnectEx`: starts dialling the entry with `credentials` and sets `handle`; 0 once
  // the dial has started, else an error code. Its outcome arrives later in
  // `ConnectState`.
  virtual int ConnectEx(const std::string& entry, const dialparams& credentials,
                        std::uint64_t& handle) = 0;

  // The state of the running dial, or its error code, and the text for it.
  virtual int ConnectState() const = 0;
  virtual std::string StatusStr() const = 0;
  // `CurrentStatusEx`: refreshes both from the connection `handle`; handle 0 or a
  // failed query gives 601.
  virtual void CurrentStatusEx(std::uint64_t handle) = 0;

  // `DisconnectEx`: hangs up, then waits up to `waitms` until the connection is
  // disconnected or gone.
  virtual void DisconnectEx(std::uint64_t handle, int waitms) = 0;
  // `ValidateName`: not 0 when the entry exists or the name is not a valid one.
  virtual int ValidateName(const std::string& entry) const = 0;
  // `GetConnection`: the first active connection, if any.
  virtual std::optional<activeconnection> GetConnection() const = 0;
  // `DeletePhonebook`: 0 or an error code.
  virtual int DeletePhonebook(const std::string& entry) = 0;

  // `GetProtocolEx`: 0 and the tunnel's local address, or an error code.
  virtual int GetProtocolEx(std::uint64_t handle, std::string& ClientIP) const = 0;
  // `GetEntryProperties`: 0 and the entry's server address, or an error code.
  virtual int GetEntryProperties(const std::string& entry, std::string& PhoneCanonical) const = 0;

  // Statistics: point them at a connection, refresh, read, zero.
  virtual void setperfconnection(std::uint64_t handle) = 0;
  virtual void GetPerfStats() = 0;
  virtual trafficcounters perfstats() const = 0;
  virtual void ResetPerfStats() = 0;

  // Keys this layer keeps in the machine's local-machine store; called once at start.
  virtual void preparestore(registrystore& localmachine) = 0;

  // Readies the machine for L2TP as far as this layer can, and says what it still
  // lacks; empty where nothing is lacking or this layer checks nothing.
  virtual std::vector<l2tpproblem> readyl2tp() { return {}; }

  // Why no dial can start now because the layer's own service cannot be reached, in
  // plain words; empty when dials can start.
  virtual std::string unavailable() const { return {}; }
};

}  // namespace quorvin
