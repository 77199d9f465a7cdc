#pragma once

#include <functional>
#include <string>
#include <vector>

#include "session/context.h"
#include "support/http.h"

namespace quorvin {

// The online status report on the main window's `statuscheck` timer: while the link is
// up it tells the back end who is online, where, for how long and with how much
// traffic; the limit code in answer ends the link.
class statusreport {
 public:
  // `fulldisconnect` is the user's disconnect, run when the account is over its
  // computers.
  // Binds itself to the `statuscheck` timer, which the link's monitor starts and stops.
  statusreport(appcontext& c, looptimer& statuscheck, std::function<void()> fulldisconnect);

  // One tick of `statuscheck`.
  void statuscheckTimer();

  // The report's fields, in the order the back end reads them.
  static std::vector<formfield> reportfields(const TSessionState& s, const std::string& clientip,
                                             std::uint32_t xmitdata, std::uint32_t recvdata,
                                             std::int64_t onlinetime);

 private:
  appcontext& c_;
  std::function<void()> fulldisconnect_;
};

}  // namespace quorvin
