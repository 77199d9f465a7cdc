#pragma once

#include <cstdint>
#include <string_view>

namespace quorvin {

// How a pppd run ended, as its supervisor saw it.
struct pppdend {
  int exitcode = -1;    // pppd's exit status; -1 when a signal ended it
  int signal = 0;       // the signal that ended it, else 0
  bool killed = false;  // it outlived the hang-up's grace and was killed
  bool wasup = false;   // the link had come up (IPCP) before the end
};

// Log lines the mapping below looks for, one bit each, gathered as lines arrive.
using pppdsigns = std::uint64_t;

// The signs one log line of pppd's shows.
pppdsigns pppdlogsigns(std::string_view line);
// Whether the line says the link's IP layer came up.
bool pppdlinkup(std::string_view line);

// The dial-up layer's error code for the end of a pppd run and what its log showed.
int pppderrorcode(const pppdend& end, pppdsigns signs);

// The code a dial has already failed with by what pppd's log showed, while pppd may still
// run: a line that names the cause (the name or password refused, the encryption refused,
// the echoes unanswered) ends the link whatever pppd does next. 0 when no line has.
int pppdlogfailure(pppdsigns signs, bool wasup);

// The dial-up layer's code for every failure of the IPsec step before an L2TP dial.
inline constexpr int ipsecfailurecode = 789;

// Where the IPsec step stands after a line of strongSwan's `ipsec up` output.
enum class ipsecstep { pending, up, failed };

// What one output line of `ipsec up` says; `pending` for lines that settle nothing.
ipsecstep ipseclinestep(std::string_view line);

// The dial-up layer's code for how the IPsec step ended: 0 once it is up, else 789,
// whatever the cause. A step still pending when its time ran out failed too: over IKEv1
// a wrong key shows only as a time-out.
int ipsecerrorcode(ipsecstep step);

}  // namespace quorvin
