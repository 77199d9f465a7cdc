// base64decode and the layered decoders: any text decodes without reading past it, and
// the encoders are their exact inverses, for the configured schemes and for any scheme.
#include "fuzzcheck.h"
#include "fuzzworld.h"
#include "service/digests.h"

using namespace quorvin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::asview(data, size);
  const buildconfig& cfg = fuzz::democonfig();

  // Any text: at most three bytes for four characters.
  const std::string raw = base64decode(in);
  FUZZ_CHECK(raw.size() <= (in.size() / 4) * 3 + 2);
  (void)layereddecode1(in, cfg);
  (void)layereddecode2(in, cfg);
  FUZZ_CHECK(fuzz::validutf8(latin1toutf8(raw)));

  // The input as bytes to carry: the encoders are exact inverses.
  const std::string enc = base64encode(in);
  FUZZ_CHECK(enc.size() % 4 == 0);
  FUZZ_CHECK(base64decode(enc) == in);
  FUZZ_CHECK(layereddecode(layeredencode(in, cfg.layerscheme1), cfg.layerscheme1) == in);
  FUZZ_CHECK(layereddecode(layeredencode(in, cfg.layerscheme2), cfg.layerscheme2) == in);

  // A scheme of the input's own: its first line, the rest carried through it.
  const auto nl = in.find('\n');
  if (nl != std::string_view::npos) {
    try {
      const layerscheme scheme = parselayerscheme(std::string(in.substr(0, nl)));
      const std::string_view rest = in.substr(nl + 1);
      FUZZ_CHECK(layereddecode(layeredencode(rest, scheme), scheme) == rest);
      (void)layereddecode(rest, scheme);
    } catch (const std::invalid_argument&) {
    }
  }
  return 0;
}
