/*
 * Records resolver calls instead of applying them; absence is checked before refusal, and a call
 * that throws leaves calls unchanged.
 */
#include "backends/sim/simresolver.h"

namespace quorvin {

void simresolver::setlinkdns(const std::string& link, const std::vector<std::string>& servers) {
  if (!absent.empty()) throw resolvererror(absent);
  if (!refusal.empty()) throw resolvererror(refusal);
  calls.push_back({link, servers});
}

void simresolver::revertlink(const std::string& link) {
  if (!absent.empty()) throw resolvererror(absent);
  if (!refusal.empty()) throw resolvererror(refusal);
  calls.push_back({link, std::nullopt});
}

}  // namespace quorvin
