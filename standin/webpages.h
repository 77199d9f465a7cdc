#pragma once

#include <map>
#include <string>
#include <string_view>

#include "standin/seed.h"
#include "support/config.h"

namespace quorvin {

// The small HTML pages the stand-in serves by path: the main window's two panels, the
// login banner, and the support, web-site and download pages the configuration and the
// seed point at. UTF-8, with the charset declared in the page.
std::map<std::string, std::string> webpages(const buildconfig& cfg, const serviceseed& seed);

// The path of an "http://host[:port]/path" address, without query or fragment; empty
// when the address is not of that form.
std::string pathofurl(std::string_view url);

}  // namespace quorvin
