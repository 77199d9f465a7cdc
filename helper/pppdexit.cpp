#include "helper/pppdexit.h"

#include <cstddef>
#include <iterator>

namespace quorvin {

namespace {

constexpr int anyexit = -2;
constexpr int bysignal = -1;  // pppdend::exitcode when a signal ended pppd

enum class stage { any, beforeup, afterup };

struct pppdrule {
  int exit;                 // pppd's exit status, `bysignal`, or `anyexit`
  std::string_view phrase;  // a log line must hold it; empty for no condition
  stage when;
  int code;  // the dial-up layer's error code
};

// pppd's exit statuses and log lines to the dial-up layer's codes. The first row that
// fits decides, so log lines that name the cause come before the bare statuses.
constexpr pppdrule rules[] = {
    // The server turned the name or password down. It often drops the call right
    // after, so the log decides whatever status follows.
    {anyexit, "MS-CHAP authentication failed", stage::any, 691},
    {anyexit, "CHAP authentication failed", stage::any, 691},
    {anyexit, "PAP authentication failed", stage::any, 691},
    // We failed to authenticate ourselves to the peer.
    {19, {}, stage::any, 691},
    // The server would not give the encryption the entry requires; refusing it ends the
    // negotiation (10), or the server hangs up (16).
    {anyexit, "MPPE required but peer negotiation failed", stage::beforeup, 742},
    {anyexit, "MPPE required, but MS-CHAP", stage::beforeup, 742},
    // The server stopped answering LCP echo requests: the link died under us.
    {anyexit, "echo-requests", stage::any, 629},
    {15, {}, stage::any, 629},
    // The negotiation failed for any other reason.
    {10, {}, stage::any, 734},
    // pptp could not reach the server (connect script or pty program failed).
    {8, {}, stage::any, 800},
    {9, {}, stage::any, 800},
    // The line hung up, or pppd was told to end: a dial that never came up failed to
    // connect; a link that was up was lost.
    {16, {}, stage::beforeup, 800},
    {16, {}, stage::afterup, 619},
    {5, {}, stage::beforeup, 800},
    {5, {}, stage::afterup, 619},
    {bysignal, {}, stage::beforeup, 800},
    {bysignal, {}, stage::afterup, 619},
    // The peer ended the link at its own request.
    {0, {}, stage::beforeup, 800},
    {0, {}, stage::afterup, 619},
    // Idle time, connect time and traffic limits: a link that was up ended.
    {12, {}, stage::any, 619},
    {13, {}, stage::any, 619},
    {20, {}, stage::any, 619},
    // The server failed to prove itself.
    {11, {}, stage::any, 930},
    // Our own frames came back: loopback detected.
    {17, {}, stage::any, 737},
    // This machine cannot dial: fatal error, options refused, not root, no kernel PPP,
    // device lock or open failed, init script failed.
    {1, {}, stage::any, 633},
    {2, {}, stage::any, 633},
    {3, {}, stage::any, 633},
    {4, {}, stage::any, 633},
    {6, {}, stage::any, 633},
    {7, {}, stage::any, 633},
    {18, {}, stage::any, 633},
    // Callback offered or the caller's number refused: no link for us either way.
    {14, {}, stage::any, 800},
    {21, {}, stage::any, 800},
    // Anything else pppd may add later.
    {anyexit, {}, stage::any, 800},
};

static_assert(std::size(rules) <= sizeof(pppdsigns) * 8, "one sign bit per rule");

}  // namespace

pppdsigns pppdlogsigns(std::string_view line) {
  pppdsigns signs = 0;
  for (std::size_t i = 0; i < std::size(rules); ++i)
    if (!rules[i].phrase.empty() && line.find(rules[i].phrase) != std::string_view::npos)
      signs |= pppdsigns{1} << i;
  return signs;
}

bool pppdlinkup(std::string_view line) {
  // pppd's notice once IPCP is up.
  return line.find("local  IP address") != std::string_view::npos;
}

int pppderrorcode(const pppdend& end, pppdsigns signs) {
  const int exit = end.signal != 0 ? bysignal : end.exitcode;
  for (std::size_t i = 0; i < std::size(rules); ++i) {
    const pppdrule& r = rules[i];
    if (r.exit != anyexit && r.exit != exit) continue;
    if (!r.phrase.empty() && (signs & (pppdsigns{1} << i)) == 0) continue;
    if (r.when == stage::beforeup && end.wasup) continue;
    if (r.when == stage::afterup && !end.wasup) continue;
    return r.code;
  }
  return 800;
}

int pppdlogfailure(pppdsigns signs, bool wasup) {
  for (std::size_t i = 0; i < std::size(rules); ++i) {
    const pppdrule& r = rules[i];
    if (r.exit != anyexit || r.phrase.empty()) continue;
    if ((signs & (pppdsigns{1} << i)) == 0) continue;
    if (r.when == stage::beforeup && wasup) continue;
    if (r.when == stage::afterup && !wasup) continue;
    return r.code;
  }
  return 0;
}

namespace {

struct ipsecrule {
  std::string_view phrase;
  ipsecstep step;
};

// strongSwan's words for the end of `ipsec up`. The failures come first: a line that
// names one settles the step whatever else it says.
constexpr ipsecrule ipsecrules[] = {
    {"failed", ipsecstep::failed},  // "establishing connection 'x' failed" and the like
    {"giving up after", ipsecstep::failed},
    {"AUTHENTICATION_FAILED", ipsecstep::failed},
    {"INVALID_HASH_INFORMATION", ipsecstep::failed},
    {"INVALID_ID_INFORMATION", ipsecstep::failed},
    {"NO_PROPOSAL_CHOSEN", ipsecstep::failed},
    {"no shared key found", ipsecstep::failed},
    {"no matching peer config", ipsecstep::failed},
    {"unable to", ipsecstep::failed},
    {"is unknown", ipsecstep::failed},
    {"established successfully", ipsecstep::up},
};

}  // namespace

ipsecstep ipseclinestep(std::string_view line) {
  for (const ipsecrule& r : ipsecrules) {
    if (line.find(r.phrase) != std::string_view::npos) return r.step;
  }
  return ipsecstep::pending;
}

int ipsecerrorcode(ipsecstep step) {
  return step == ipsecstep::up ? 0 : ipsecfailurecode;
}

}  // namespace quorvin
