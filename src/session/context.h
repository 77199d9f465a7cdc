#pragma once

#include "backends/platform.h"
#include "session/sessionstate.h"
#include "support/config.h"
#include "support/eventloop.h"
#include "support/http.h"
#include "support/registry.h"
#include "support/texts.h"
#include "support/view.h"

namespace quorvin {

// What every window's logic works with; all of it outlives the logic objects.
struct appcontext {
  TSessionState& s;
  const buildconfig& cfg;
  registry& reg;
  view& v;
  eventloop& loop;
  const httpclient& http;
  platformset& machine;

  std::string text(textpair t) const;
  std::string title() const;
};

}  // namespace quorvin
