// pppd's log and strongSwan's output as the dial-up layer reads them: any log gives one
// of the layer's codes; a rejected password is 691 whatever the exit; an echo time-out
// 629 unless the password was rejected; the IPsec step fails on any failure word and is
// 0 only once it is up.
#include <algorithm>

#include "fuzzcheck.h"
#include "helper/pppdexit.h"

using namespace quorvin;

namespace {
bool has(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  pppdend end;
  end.exitcode = data[0] % 24;
  end.signal = (data[1] & 1) ? 15 : 0;
  if (end.signal) end.exitcode = -1;
  end.wasup = data[1] & 2;
  end.killed = data[1] & 4;
  const std::string_view log = fuzz::asview(data + 2, size - 2);

  pppdsigns signs = 0;
  bool up = false;
  bool authfailed = false;
  bool echo = false;
  ipsecstep step = ipsecstep::pending;
  std::size_t start = 0;
  while (start <= log.size()) {
    auto nl = log.find('\n', start);
    if (nl == std::string_view::npos) nl = log.size();
    const std::string_view line = log.substr(start, nl - start);
    start = nl + 1;
    const pppdsigns s = pppdlogsigns(line);
    // A line's signs are those of its parts' matches: nothing appears from nowhere.
    if (s != 0) FUZZ_CHECK(!line.empty());
    signs |= s;
    up = up || pppdlinkup(line);
    authfailed = authfailed || has(line, "CHAP authentication failed") ||
                 has(line, "PAP authentication failed");
    echo = echo || has(line, "echo-requests");

    const ipsecstep ls = ipseclinestep(line);
    if (has(line, "failed") || has(line, "AUTHENTICATION_FAILED") || has(line, "unable to"))
      FUZZ_CHECK(ls == ipsecstep::failed);
    if (ls == ipsecstep::up) FUZZ_CHECK(has(line, "established successfully"));
    if (ls != ipsecstep::pending) step = ls;
  }
  end.wasup = end.wasup || up;

  static constexpr int codes[] = {619, 629, 633, 691, 734, 737, 742, 800, 930};
  const int code = pppderrorcode(end, signs);
  FUZZ_CHECK(std::find(std::begin(codes), std::end(codes), code) != std::end(codes));
  if (authfailed || (!end.signal && end.exitcode == 19)) FUZZ_CHECK(code == 691);
  if (!authfailed && (echo && end.exitcode != 19)) FUZZ_CHECK(code == 629 || code == 742);
  FUZZ_CHECK(ipsecerrorcode(step) == (step == ipsecstep::up ? 0 : ipsecfailurecode));
  return 0;
}
