#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin {

// Every back-end endpoint on a service node. The client builds its addresses from this
// table and the stand-in service registers its handlers from it, so a path is written
// down exactly once.
enum class endpointid {
  netcheck,       // discovery
  usercheck,      // login
  vpnlist,        // line catalogue at login
  flushvpnlist,   // line catalogue on refresh
  routelist,      // overseas-mode route list
  ipcheck,        // line check of the connect button
  ipcheckzelta7,  // line check of the silent connect
  statuscheck,    // online status report
  datecheck,      // account expiry check
  usernewsave,    // registration
  reckonnewsave,  // recharge with a prepaid card
  mypasssave,     // password change
};

struct endpoint {
  endpointid id;
  std::string_view path;
  // English and traditional-Chinese variants exist ("_en" / "_tw" before ".php").
  bool langvariants;
};

inline constexpr std::array<endpoint, 12> endpointtable{{
    {endpointid::netcheck, "/sysadmin/useradmin/netcheckquorvin125.php", false},
    {endpointid::usercheck, "/sysadmin/useradmin/usercheckquorvin125.php", true},
    {endpointid::vpnlist, "/sysadmin/useradmin/vpnlistquorvin125.php", true},
    {endpointid::flushvpnlist, "/sysadmin/useradmin/flushvpnlistquorvin125.php", true},
    {endpointid::routelist, "/sysadmin/useradmin/routelistquorvin125.php", true},
    {endpointid::ipcheck, "/sysadmin/useradmin/ipcheckquorvin125.php", false},
    {endpointid::ipcheckzelta7, "/sysadmin/useradmin/ipcheckzelta7.php", false},
    {endpointid::statuscheck, "/sysadmin/useradmin/statuscheckquorvin125.php", false},
    {endpointid::datecheck, "/sysadmin/useradmin/datecheckquorvin125.php", true},
    {endpointid::usernewsave, "/sysadmin/useradmin/user_self_new_savequorvin125.php", false},
    {endpointid::reckonnewsave, "/sysadmin/useradmin/reckon_new_savequorvin125.php", false},
    {endpointid::mypasssave, "/sysadmin/useradmin/mypass_savequorvin125.php", false},
}};

constexpr const endpoint& endpointof(endpointid id) {
  return endpointtable[static_cast<std::size_t>(id)];
}

// The path for an interface language: "_en" for 2, "_tw" for 3 before ".php" where the
// endpoint has variants, the plain path otherwise.
std::string endpointpath(endpointid id, int langmode);

// The plain path followed by the variants that exist; the service answers on all.
std::vector<std::string> endpointpaths(endpointid id);

// Language mode a requested path stands for (2 for "_en", 3 for "_tw", 1 for the plain
// name), or 0 when the path is none of the endpoint's.
int langmodeofpath(endpointid id, std::string_view path);

// Web panels: the main window's two on the service node, the login banner on the
// banner host.
inline constexpr std::string_view maintoppanel = "/quorvinclient125/maintop.htm";
inline constexpr std::string_view newspanel = "/quorvinclient125/news.htm";
inline constexpr std::string_view toppanel = "/quorvinclient125/top.htm";

}  // namespace quorvin
