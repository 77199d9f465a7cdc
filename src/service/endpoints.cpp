/*
 * Builds endpoint paths from endpointtable and adds the language suffix for endpoints that have
 * variants. It also maps a requested path back to its language mode, and endpointpaths lists every
 * path an endpoint answers on. A compile-time check keeps the table indexed by endpointid, which
 * endpointof relies on.
 */
#include "service/endpoints.h"

namespace quorvin {

namespace {

constexpr bool tableinorder() {
  for (std::size_t i = 0; i < endpointtable.size(); ++i) {
    if (static_cast<std::size_t>(endpointtable[i].id) != i) return false;
  }
  return true;
}
// endpointof indexes the table by the enum's value, so a reordered row would quietly return
// another endpoint's path; this check stops the build instead.
static_assert(tableinorder(), "endpointtable must list the endpoints in endpointid order");

std::string withsuffix(std::string_view path, std::string_view suffix) {
  constexpr std::string_view ext = ".php";
  std::string out(path);
  // Only a path ending in ".php" gets the suffix, placed before the extension:
  // ".../usercheckquorvin125.php" with "_en" becomes ".../usercheckquorvin125_en.php". Other paths
  // come back unchanged.
  if (out.size() >= ext.size() && out.compare(out.size() - ext.size(), ext.size(), ext) == 0) {
    out.insert(out.size() - ext.size(), suffix);
  }
  return out;
}

}  // namespace

std::string endpointpath(endpointid id, int langmode) {
  const endpoint& e = endpointof(id);
  if (!e.langvariants) return std::string(e.path);
  // Any other mode, including 0 and 1, gets the plain path.
  if (langmode == 2) return withsuffix(e.path, "_en");
  if (langmode == 3) return withsuffix(e.path, "_tw");
  return std::string(e.path);
}

std::vector<std::string> endpointpaths(endpointid id) {
  std::vector<std::string> paths{std::string(endpointof(id).path)};
  if (endpointof(id).langvariants) {
    paths.push_back(endpointpath(id, 2));
    paths.push_back(endpointpath(id, 3));
  }
  return paths;
}

int langmodeofpath(endpointid id, std::string_view path) {
  // The plain path maps to 1 even for endpoints without variants.
  if (path == endpointof(id).path) return 1;
  if (!endpointof(id).langvariants) return 0;
  if (path == endpointpath(id, 2)) return 2;
  if (path == endpointpath(id, 3)) return 3;
  return 0;
}

}  // namespace quorvin
