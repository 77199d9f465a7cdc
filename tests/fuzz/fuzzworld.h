#pragma once

#include <functional>
#include <string>
#include <vector>

#include "session/context.h"
#include "support/config.h"
#include "support/recordingview.h"
#include "support/virtualloop.h"

namespace quorvin::fuzz {

// What the fake HTTP client answers: a GET's text, and a POST's outcome. Every address
// asked is recorded. Linked only into the targets that reach the service.
struct fakeweb {
  std::function<std::string(const std::string& url)> get;
  std::function<postresult(const std::string& url, const std::vector<formfield>& fields)> post;
  std::vector<std::string> asked;
};
fakeweb& web();

// The toolkit-free client of one input: the demo configuration, a recording view,
// virtual time, in-memory registry stores and a session. The registry is shared by all
// inputs (opening its stores costs more than the rest of an input); no target writes it.
struct world {
  world();
  buildconfig cfg;
  TSessionState s;
  recordingview v;
  virtualloop loop;
  registry& reg;
  httpclient http;
  platformset machine;
  appcontext ctx;
};

// The demo configuration, read once.
const buildconfig& democonfig();

}  // namespace quorvin::fuzz
