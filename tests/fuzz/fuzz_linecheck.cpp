// The line-check answer: the marker means the account's own credentials; an answer the
// service composes with its separators and encoders gives back exactly what it carries;
// anything else gives some credentials without a crash.
#include "dialer/connectflow.h"
#include "fuzzcheck.h"
#include "fuzzworld.h"
#include "service/digests.h"

using namespace quorvin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const buildconfig& cfg = fuzz::democonfig();
  const auto parts = fuzz::cut(fuzz::asview(data, size), '\n', 4);
  const std::string& answer = parts[0];
  const std::string& user = parts[1];
  const std::string& password = parts[2];

  const linecheckresult r = parselinecheck(answer, user, password, cfg);
  if (answer == cfg.ipcheckmark) {
    FUZZ_CHECK(r.own && r.credentials.UserName == user && r.credentials.Password == password);
  } else if (!r.own) {
    FUZZ_CHECK(fuzz::validutf8(r.credentials.UserName));
    FUZZ_CHECK(fuzz::validutf8(r.credentials.Password));
  } else {
    FUZZ_CHECK(r.credentials.Password == password);
  }

  // The service's hand-out: name and password of its own, both in the answer.
  const std::string& handname = parts[1];
  const std::string& handpass = parts[3];
  if (!handname.empty() && !handpass.empty()) {
    const std::string composed = base64encode(base64encode(handname)) + cfg.ipchecksep1 +
                                 layeredencode(handpass, cfg.layerscheme1);
    const linecheckresult h = parselinecheck(composed, "own", "ownpass", cfg);
    FUZZ_CHECK(!h.own);
    FUZZ_CHECK(h.credentials.UserName == latin1toutf8(handname));
    FUZZ_CHECK(h.credentials.Password == latin1toutf8(handpass));
  }
  // A dial-up name with the account's own password.
  if (!handname.empty()) {
    const std::string composed = "0" + cfg.ipchecksep2 + base64encode(base64encode(handname));
    const linecheckresult h = parselinecheck(composed, "own", "ownpass", cfg);
    FUZZ_CHECK(h.credentials.UserName == latin1toutf8(handname));
    FUZZ_CHECK(h.credentials.Password == "ownpass");
  }
  return 0;
}
