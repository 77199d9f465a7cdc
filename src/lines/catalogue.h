#pragma once

#include <string>

#include "app/context.h"

namespace quorvin {

enum class lineskind { login, refresh };

// The line-list request: the kind's path in the current language, then "?viewstr=",
// the session's key and "&&viewuser=" with the user. Empty text on any failure.
std::string fetchlines(appcontext& c, lineskind kind, const std::string& user);

// Replaces the catalogue whole with the parsed text; empty text gives an empty one.
void loadlines(TSessionState& s, const std::string& text);

}  // namespace quorvin
