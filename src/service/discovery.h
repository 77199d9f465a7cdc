#pragma once

#include <string_view>

namespace quorvin {

struct TSessionState;
struct buildconfig;
class httpclient;
class view;

// Asks the primary discovery endpoint, then the fallback one, which service node to use
// and fills the eight discovery fields of the session. Shows the connecting text on the
// login window's status line first. When neither answers, shows the failure message,
// hides the status line, leaves the session untouched and returns false.
bool discover(TSessionState& s, const buildconfig& cfg, const httpclient& http, view& v);

// Which host an answer came from decides how field 2 and the fallback node are mapped.
enum class discoverysource { primary, fallback };

// Fills the discovery fields from a non-empty answer. Nothing is checked: a malformed
// answer shifts or empties fields as the split rule makes it.
void parsediscovery(TSessionState& s, std::string_view answer, discoverysource from,
                    const buildconfig& cfg);

}  // namespace quorvin
