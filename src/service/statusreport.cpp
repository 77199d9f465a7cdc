/*
 * Sends the online status report on each statuscheck tick while the dial-up link reports
 * connected. It queries the connection state, the traffic counters, the client address and the
 * entry's phone number. It then posts eight fields, including the time online, to the statuscheck
 * path of the service host. An answer equal to the configured limit code runs the disconnect
 * callback and tells the user the account is over its computer limit.
 */
#include "service/statusreport.h"

#include "session/windows.h"
#include "platform/dialup.h"
#include "service/endpoints.h"
#include "support/swallow.h"

namespace quorvin {

namespace {

constexpr ctl statuslabel{mainform, "statuslabel"};

constexpr textpair disconnected{"Disconnected", "已经断开"};
constexpr textpair overlimit{
    "Your account has been beyond the online computer connection number, please check the "
    "previous connection is disconnected",
    "您的帐户已经超出在线电脑连接数，请检查以前的连接是否断开"};

}  // namespace

statusreport::statusreport(appcontext& c, looptimer& statuscheck,
                           std::function<void()> fulldisconnect)
    : c_(c), fulldisconnect_(std::move(fulldisconnect)) {
  statuscheck.ontick([this] { statuscheckTimer(); });
}

std::vector<formfield> statusreport::reportfields(const TSessionState& s,
                                                  const std::string& clientip,
                                                  std::uint32_t xmitdata, std::uint32_t recvdata,
                                                  std::int64_t onlinetime) {
  // Traffic counters go as decimal text, and the online time is in milliseconds.
  return {{"serverip", s.serverip},
          {"userpeerip", s.userpeerip},
          {"clientip", clientip},
          {"uniqueid", s.uniqueid},
          {"username", s.username},
          {"xmitdata", std::to_string(xmitdata)},
          {"recvdata", std::to_string(recvdata)},
          {"onlinetime", std::to_string(onlinetime)}};
}

void statusreport::statuscheckTimer() {
  auto& s = c_.s;
  // With no dial-up object there is nothing to report.
  if (!c_.machine.dial) return;
  dialup& dial = *c_.machine.dial;

  int state = rasnone;
  const bool queried = swallow([&] {
    dial.CurrentStatusEx(s.connhandle);
    dial.setperfconnection(s.connhandle);
    state = dial.ConnectState();
  });
  // A failed query, or any state other than connected, skips the report.
  if (!queried || state != rasconnected) return;

  trafficcounters traffic;
  if (!swallow([&] {
        // A failure in reading the counters ends the tick without a report.
        dial.GetPerfStats();
        traffic = dial.perfstats();
      })) {
    return;
  }
  std::string clientip;
  if (!swallow([&] {
        // A non-zero return means no address; the report then sends an empty clientip.
        if (dial.GetProtocolEx(s.connhandle, clientip) != 0) clientip.clear();
      })) {
    clientip.clear();
  }
  // The entry is normally gone by now; the address set at connect then stays.
  swallow([&] {
    std::string phone;
    if (dial.GetEntryProperties(s.entryname, phone) == 0) s.serverip = phone;
  });

  // Time since connecttime on the loop's clock, in milliseconds.
  const auto online =
      std::chrono::duration_cast<std::chrono::milliseconds>(c_.loop.now() - s.connecttime);
  const postresult answer = c_.http.post(
      "http://" + s.servicehost + endpointpath(endpointid::statuscheck, s.langmode),
      reportfields(s, clientip, traffic.fPerfXmitCur, traffic.fPerfRecvCur, online.count()));
  // Lets pending window events run after the post has returned.
  c_.loop.processevents();
  // There is no backup-host retry here; a failed post just waits for the next tick.
  if (!answer.ok || answer.body.empty()) return;

  // The whole body, exactly: the code followed by anything else is not the code.
  if (answer.body != c_.cfg.limitcode) return;
  if (fulldisconnect_) fulldisconnect_();
  c_.v.settext(statuslabel, c_.text(disconnected));
  c_.v.messagebox(mainform, c_.text(overlimit), c_.title(), msgicon::none, msgbuttons::ok);
}

}  // namespace quorvin
