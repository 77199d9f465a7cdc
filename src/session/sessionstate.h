#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/ini.h"

namespace quorvin {

// Switch values held as text, as the stored settings and the service's answers hold them.
inline constexpr const char* switchon = "2";
inline constexpr const char* switchoff = "1";

// Key of the remembered login values and the stored settings, under the current user.
inline constexpr const char* settingskey = "Software\\zidavuz";

// Identity of one row of the line list that survives re-sorting and can tell when the
// row is gone: the list's rebuild count together with the row's own number.
struct linenoderef {
  std::uint64_t generation = 0;
  std::uint64_t row = 0;
  bool valid() const { return generation != 0; }
  bool operator==(const linenoderef&) const = default;
};

// The one process-wide record that every subsystem shares. Owned by the application
// object and passed by reference; read and written on the interface thread only, except
// `speedtesting`, which the delay-test workers read.
struct TSessionState {
  // Account and keys.
  int langmode = 0;
  bool loginok = false;
  std::string username;
  std::string password;
  std::string accountinfo;
  std::string userkey;
  std::string passkey;
  std::string viewstr;
  std::string chainkey1;
  std::string chainkey2;
  std::string checkcode;

  // Discovery results and service addresses.
  std::string userpeerip;
  std::string directip;
  std::string latestversion;
  std::string updatemode;
  std::string servicehost;
  std::string backuphost;
  std::string updateurl;
  std::string routemode;
  std::string updatechoice;
  int vercheckcount = 0;
  // Made at login; the account windows post to their paths on `servicehost` as it is
  // when they post, since the expiry check may move it.
  std::string registerurl;
  std::string rechargeurl;
  std::string passwordurl;

  // Catalogues.
  std::unique_ptr<inidocument> linelist;
  std::unique_ptr<inidocument> routelist;

  // Connection.
  bool vpnconnected = false;
  // The user was told that lookups bypass the VPN for want of a resolver that routes them.
  bool lookupstold = false;
  bool owncredentials = true;
  bool routesadded = false;
  std::atomic_bool speedtesting{false};
  std::uint64_t connhandle = 0;
  std::string entryname;
  std::string uniqueid;
  std::string serverip;
  std::string linetype;
  std::chrono::system_clock::time_point connecttime{};
  int datecheckcount = 0;
  int autodialcount = 0;
  linenoderef changecursor;
  int searchareaindex = 0;
  // Moved on by every connect and every disconnect (see dialer/attempt.h).
  std::uint64_t attemptgeneration = 0;

  // Settings mirror; switches hold switchon / switchoff.
  std::string aclcheck;
  std::string acltime;
  std::string acldelcheck;
  std::string shortcutkeycheck;
  std::string shortcutname;
  std::string shortcutdelcheck;
  std::string redialcheck;
  std::string redialtime;
  std::string taskmincheck;
  int hotkeyid = 0;

  // DNS.
  std::string localdns;
  std::string dnschanged;
  std::string localdnssource;

  // Life cycle and paths.
  std::string showpending;
  std::string appdir;
};

}  // namespace quorvin
