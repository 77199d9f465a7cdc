#include "lines/catalogue.h"

#include "service/endpoints.h"

namespace quorvin {

std::string fetchlines(appcontext& c, lineskind kind, const std::string& user) {
  auto id = kind == lineskind::login ? endpointid::vpnlist : endpointid::flushvpnlist;
  return c.http.fetchurl("http://" + c.s.servicehost + endpointpath(id, c.s.langmode) +
                         "?viewstr=" + c.s.viewstr + "&&viewuser=" + user);
}

void loadlines(TSessionState& s, const std::string& text) {
  s.linelist = std::make_unique<inidocument>(inidocument::parse(text));
}

}  // namespace quorvin
