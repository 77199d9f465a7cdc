/*
 * Keeps the simulated browsers and their profiles in memory, and empties one list of each profile
 * on request. Both clearing calls share one walk that takes a lambda picking the cookies list or
 * the cache list. setrunning decides which browsers that walk skips.
 */
#include "backends/sim/simbrowserdata.h"

#include <utility>

namespace quorvin {

std::vector<simbrowser> defaultsimbrowsers() {
  return {
      {"Firefox",
       false,
       {{"k3x9q2.default-release",
         {"example.com", "news.example.org", "shop.example.net"},
         {"http://example.com/", "http://example.com/style.css", "http://news.example.org/",
          "http://news.example.org/logo.png"}}}},
      {"Chromium",
       false,
       {{"Default",
         {"example.com", "video.example.net"},
         {"http://video.example.net/", "http://video.example.net/player.js"}},
        {"Profile 1", {"mail.example.org"}, {"http://mail.example.org/inbox"}}}},
  };
}

simbrowserdata::simbrowserdata(std::vector<simbrowser> installed)
    : installed_(std::move(installed)) {}

template <class F>
std::vector<busyprofile> simbrowserdata::clear(F part) {
  std::vector<busyprofile> busy;
  for (auto& browser : installed_) {
    for (auto& profile : browser.profiles) {
      // A running browser reports every one of its profiles and keeps their lists. A running
      // Chromium seeded as in defaultsimbrowsers gives two entries, Default and Profile 1.
      if (browser.running) {
        busy.push_back({browser.name, profile.name});
      } else {
        part(profile).clear();
      }
    }
  }
  return busy;
}

std::vector<busyprofile> simbrowserdata::clearcookies() {
  return clear([](simprofile& p) -> std::vector<std::string>& { return p.cookies; });
}

std::vector<busyprofile> simbrowserdata::clearcache() {
  return clear([](simprofile& p) -> std::vector<std::string>& { return p.cache; });
}

// The name must match exactly, and only the first browser of that name changes.
bool simbrowserdata::setrunning(const std::string& name, bool running) {
  for (auto& browser : installed_) {
    if (browser.name == name) {
      browser.running = running;
      return true;
    }
  }
  return false;
}

}  // namespace quorvin
