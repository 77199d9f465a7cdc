#pragma once

#include <string>

#include "app/context.h"
#include "support/strings.h"

namespace quorvin {

enum class lineskind { login, refresh };

// The line-list request: the kind's path in the current language, then "?viewstr=",
// the session's key and "&&viewuser=" with the user. Empty text on any failure.
std::string fetchlines(appcontext& c, lineskind kind, const std::string& user);

// Replaces the catalogue whole with the parsed text; empty text gives an empty one.
void loadlines(TSessionState& s, const std::string& text);

// The split value of the line `name` in `area` (both compared without regard to case,
// the first of a name winning), its address (slot 0) already decoded; all slots empty
// when the catalogue has no such line or its value is empty.
slots<5> lookupline(const TSessionState& s, const buildconfig& cfg, std::string_view area,
                    std::string_view name);

}  // namespace quorvin
