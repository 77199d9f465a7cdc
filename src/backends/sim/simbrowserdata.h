#pragma once

#include <string>
#include <vector>

#include "platform/browserdata.h"

namespace quorvin {

// One profile of a simulated browser: the sites it holds cookies of and the addresses
// in its HTTP cache.
struct simprofile {
  std::string name;
  std::vector<std::string> cookies;
  std::vector<std::string> cache;
};

struct simbrowser {
  std::string name;
  bool running = false;
  std::vector<simprofile> profiles;
};

// A Firefox and a Chromium that have seen a few sites, neither of them running.
std::vector<simbrowser> defaultsimbrowsers();

// The simulated machine's browsers. Clearing empties the cookies or the cache of every
// profile of a browser that is not running; a running one keeps them and is reported,
// as on a real machine.
class simbrowserdata : public browserdata {
 public:
  explicit simbrowserdata(std::vector<simbrowser> installed = defaultsimbrowsers());

  std::vector<busyprofile> clearcookies() override;
  std::vector<busyprofile> clearcache() override;

  // Starts or ends the browser `name`; false when there is no such browser.
  bool setrunning(const std::string& name, bool running);
  const std::vector<simbrowser>& browsers() const { return installed_; }

 private:
  template <class F>
  std::vector<busyprofile> clear(F part);

  std::vector<simbrowser> installed_;
};

}  // namespace quorvin
