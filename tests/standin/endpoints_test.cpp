/*
 * Checks the endpoint table and its path functions. endpointpath builds a served path from an
 * endpoint id and a language mode, endpointpaths lists each path an endpoint serves, and
 * langmodeofpath maps a path back to its mode. The tests require the two directions to agree and
 * no path to be served by two endpoints.
 */
#include "service/endpoints.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvin {
namespace {

TEST(endpoints, LanguageVariantsGoBeforeTheExtension) {
  EXPECT_EQ(endpointpath(endpointid::usercheck, 2),
            "/sysadmin/useradmin/usercheckquorvin125_en.php");
  EXPECT_EQ(endpointpath(endpointid::usercheck, 3),
            "/sysadmin/useradmin/usercheckquorvin125_tw.php");
  // Modes other than 2 and 3, including 0 and negative ones, fall back to the plain path with no
  // language suffix.
  for (int other : {0, 1, 4, -1}) {
    EXPECT_EQ(endpointpath(endpointid::usercheck, other),
              "/sysadmin/useradmin/usercheckquorvin125.php");
  }
  EXPECT_EQ(endpointpath(endpointid::flushvpnlist, 3),
            "/sysadmin/useradmin/flushvpnlistquorvin125_tw.php");
  // Endpoints without variants ignore the language.
  EXPECT_EQ(endpointpath(endpointid::mypasssave, 2),
            "/sysadmin/useradmin/mypass_savequorvin125.php");
  EXPECT_EQ(endpointpath(endpointid::ipcheckzelta7, 3), "/sysadmin/useradmin/ipcheckzelta7.php");
}

TEST(endpoints, EveryServedPathMapsBackToOneEndpointAndLanguage) {
  std::set<std::string> seen;
  for (const auto& e : endpointtable) {
    for (const auto& path : endpointpaths(e.id)) {
      EXPECT_TRUE(seen.insert(path).second) << path;
      const int lang = langmodeofpath(e.id, path);
      EXPECT_EQ(endpointpath(e.id, lang), path);
      for (const auto& other : endpointtable) {
        if (other.id != e.id) {
          // A path must give mode 0 under every other endpoint; a path repeated across endpoints
          // is also caught by the insert into seen above.
          EXPECT_EQ(langmodeofpath(other.id, path), 0) << path;
        }
      }
    }
  }
}

TEST(endpoints, OnlyLoginCataloguesRouteListAndExpiryCheckHaveVariants) {
  const std::set<endpointid> withvariants = {endpointid::usercheck, endpointid::vpnlist,
                                             endpointid::flushvpnlist, endpointid::routelist,
                                             endpointid::datecheck};
  for (const auto& e : endpointtable) {
    EXPECT_EQ(e.langvariants, withvariants.count(e.id) == 1) << e.path;
    // An endpoint with variants serves three paths (plain, _en and _tw), and one without serves a
    // single path.
    EXPECT_EQ(endpointpaths(e.id).size(), e.langvariants ? 3u : 1u) << e.path;
  }
}

}  // namespace
}  // namespace quorvin
