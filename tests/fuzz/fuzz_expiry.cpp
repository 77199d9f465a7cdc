// The expiry notice: three ticks of the check answered with the input's texts. The three
// codes end the link; a notice of few days left shows a balloon naming them, and never
// more than twice per link; anything else shows nothing.
#include "fuzzcheck.h"
#include "fuzzworld.h"
#include "service/expirycheck.h"
#include "support/strings.h"

using namespace quorvin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto bodies = fuzz::cut(fuzz::asview(data + 1, size - 1), '\n', 3);
  fuzz::world w;
  w.s.langmode = 1 + data[0] % 3;
  w.s.servicehost = "127.0.0.1:1";
  w.s.backuphost = "127.0.0.1:2";
  auto& web = fuzz::web();
  web = {};
  std::size_t tick = 0;
  // Bit k of the first byte: the primary host fails on tick k.
  web.post = [&](const std::string& url, const std::vector<formfield>&) {
    const bool primary = url.rfind("http://127.0.0.1:1/", 0) == 0;
    if (primary && (data[0] >> (2 + tick)) & 1) return postresult{false, 0, "", "down"};
    return postresult{true, 200, bodies[tick], ""};
  };
  auto timer = w.loop.maketimer();
  int disconnects = 0;
  expirycheck check(w.ctx, *timer, [&] { ++disconnects; });
  int expectdisconnects = 0;
  for (tick = 0; tick < bodies.size(); ++tick) {
    const std::size_t balloonsbefore = w.v.balloons().size();
    const int countbefore = w.s.datecheckcount;
    check.datecheckTimer();
    const std::string& body = bodies[tick];
    if (body == "expire" || body == "useup" || body == "error") ++expectdisconnects;
    FUZZ_CHECK(disconnects == expectdisconnects);
    const std::size_t shown = w.v.balloons().size() - balloonsbefore;
    FUZZ_CHECK(shown <= 1);
    FUZZ_CHECK(w.s.datecheckcount == countbefore + static_cast<int>(shown));
    if (shown == 1) {
      FUZZ_CHECK(countbefore <= 1);
      slotarray<5> parts;
      strings(body).split5(parts, ":");
      FUZZ_CHECK(expirycheck::hasmarker(parts[0], w.s.langmode));
      FUZZ_CHECK(w.v.balloons().back().text.find(parts[1]) != std::string::npos);
    }
  }
  FUZZ_CHECK(w.v.balloons().size() <= 2);
  return 0;
}
