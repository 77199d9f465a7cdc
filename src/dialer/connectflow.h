#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "session/context.h"
#include "platform/dialup.h"
#include "service/endpoints.h"

namespace quorvin {

class connectattempt;
class dialer;

// Connecting: a fresh phonebook entry for the chosen line with the dial credentials its
// line type calls for, then an asynchronous dial whose outcome the monitor judges.
class connectflow {
 public:
  connectflow(appcontext& c, dialer& d);

  // The connect button, the list's connect command and the redial.
  void btn_connClick();
  // The silent connect of the line changes: its own line check path, and it leaves
  // the automatic line-change timer alone.
  void btn_conn2Click();
  // Hangs up the current connection and deletes the entry made at connect.
  void hangupentry();

  void rb_pptpClick();
  void rb_lp2pClick();

 private:
  void connect(endpointid checkpath);
  // The L2TP check on the RAS manager's parameters; false when the attempt must go on
  // as PPTP (or was called off meanwhile).
  bool l2tpcheck(const connectattempt& attempt);
  // The line check exchange; nothing when it failed or the attempt was called off (the
  // flow has then been undone).
  std::optional<dialparams> linecheck(endpointid path, const connectattempt& attempt);
  void helpmessage();
  void message(const std::string& text);

  appcontext& c_;
  dialer& d_;
};

// "mmddhnszz" and "yyyymmddhnszz" of a moment in local time: month and day with two
// digits, hour, minute and second without leading zeros, milliseconds with at least two.
std::string formatentryname(std::chrono::system_clock::time_point t);
std::string formatsessiontime(std::chrono::system_clock::time_point t);

// The VPN device of the entry for the interface language and protocol.
std::string devicename(int langmode, bool l2tp);

// The encryption options of a 128-bit or an ordinary entry.
void setencryption(rasentry& e, bool bits128);

// The dial credentials a line check answer gives, and whether they are the account's own.
struct linecheckresult {
  dialparams credentials;
  bool own = true;
};
linecheckresult parselinecheck(const std::string& answer, const std::string& username,
                               const std::string& password, const buildconfig& cfg);

}  // namespace quorvin
