// The discovery answer through `discover`: the session's eight fields are exactly the
// slots the split rule gives, checked against a plain reading of that rule; an empty
// answer from both hosts leaves the session untouched.
#include "fuzzcheck.h"
#include "fuzzworld.h"
#include "service/discovery.h"
#include "support/strings.h"

using namespace quorvin;

namespace {
// The split rule read plainly: pieces between separators, empty ones dropped except the
// last; five slots.
std::vector<std::string> slots(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(sep, start);
    if (at == std::string_view::npos) break;
    if (at > start) out.emplace_back(text.substr(start, at - start));
    start = at + sep.size();
  }
  out.emplace_back(text.substr(start));
  out.resize(std::max<std::size_t>(out.size(), 5));
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::cut(fuzz::asview(data, size), '\n', 2);
  fuzz::world w;
  auto& web = fuzz::web();
  web = {};
  const std::string primaryurl = "http://" + w.cfg.discovery.joined() + "/";
  web.get = [&](const std::string& url) {
    return url.rfind(primaryurl, 0) == 0 ? parts[0] : parts[1];
  };
  w.s.servicehost = "untouched";
  const bool found = discover(w.s, w.cfg, w.http, w.v);
  FUZZ_CHECK(found == !(parts[0].empty() && parts[1].empty()));
  if (!found) {
    FUZZ_CHECK(w.s.servicehost == "untouched" && w.s.userpeerip.empty());
    FUZZ_CHECK(w.v.messages().size() == 1);
    return 0;
  }
  const bool primary = !parts[0].empty();
  FUZZ_CHECK(web.asked.size() == (primary ? 1u : 2u));
  const std::string& answer = primary ? parts[0] : parts[1];
  const auto fields = slots(answer, "|");
  const auto addresses = slots(fields[0], "-");
  const auto version = slots(fields[1], "-");
  FUZZ_CHECK(w.s.userpeerip == addresses[0]);
  FUZZ_CHECK(w.s.directip == addresses[1]);
  FUZZ_CHECK(w.s.latestversion == version[0]);
  FUZZ_CHECK(w.s.updatemode == version[1]);
  FUZZ_CHECK(w.s.updateurl == slots(slots(fields[3], "(")[0], ")")[0]);
  FUZZ_CHECK(w.s.routemode == fields[4]);
  FUZZ_CHECK(w.s.servicehost == (primary ? fields[2] : w.cfg.fallback.joined()));
  FUZZ_CHECK(w.s.backuphost == (primary ? w.cfg.fallback.joined() : fields[2]));
  return 0;
}
