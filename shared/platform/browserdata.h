#pragma once

#include <string>
#include <vector>

namespace quorvin {

// A browser profile whose data was left where it is because its browser has it open.
struct busyprofile {
  std::string browser;  // the browser's name as users know it: "Firefox", "Chromium"
  std::string profile;  // the profile's folder name
  bool operator==(const busyprofile&) const = default;
};

// The current user's web browsers: their cookies and their HTTP cache. A browser or
// profile that is not there is no error, nor is one file that cannot be removed; a
// browser that is running keeps its data, so that it is not broken under its feet.
class browserdata {
 public:
  virtual ~browserdata() = default;
  // Removes the cookie stores of every profile; returns the profiles left as they were.
  virtual std::vector<busyprofile> clearcookies() = 0;
  // Removes the entries of every profile's HTTP cache; returns the profiles left.
  virtual std::vector<busyprofile> clearcache() = 0;
};

}  // namespace quorvin
