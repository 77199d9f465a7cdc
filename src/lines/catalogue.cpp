#include "lines/catalogue.h"

#include "service/digests.h"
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

slots<5> lookupline(const TSessionState& s, const buildconfig& cfg, std::string_view area,
                    std::string_view name) {
  slots<5> fields;
  if (!s.linelist) return fields;
  const auto* section = s.linelist->find(area);
  const auto* entry = section != nullptr ? section->find(name) : nullptr;
  if (entry == nullptr || entry->value.empty()) return fields;
  strings(entry->value).split5(fields, ",");
  fields[0] = latin1toutf8(layereddecode2(fields[0], cfg));
  return fields;
}

}  // namespace quorvin
