#pragma once

#include <string>
#include <vector>

#include "platform/browserdata.h"

namespace quorvin {

// Where the user's browsers keep their folders. An empty folder is one there is not.
struct browserroots {
  std::string home;    // Firefox profiles under .mozilla/firefox
  std::string config;  // XDG configuration: the Chromium family's profiles
  std::string cache;   // XDG cache: every browser's HTTP cache

  // $HOME, $XDG_CONFIG_HOME and $XDG_CACHE_HOME, the XDG ones defaulting under $HOME.
  static browserroots fromenvironment();
};

// Firefox and the Chromium family (Chromium, Google Chrome, Brave, Microsoft Edge,
// Vivaldi) of the current user. Cookies are the profiles' cookie databases with their
// journals; the cache is the regular files under each profile's HTTP cache folder.
//
// The three roots are the user's to point anywhere; below them nothing is followed: a
// browser, profile or cache folder that is a symbolic link is skipped, a link inside a
// cache folder is left as it is, and every removal is made relative to an open folder,
// so a link swapped in meanwhile cannot redirect it.
//
// A running browser keeps its data: a Firefox profile whose .parentlock is locked or
// whose lock link names a live process of this host, and every profile of a Chromium
// family browser whose SingletonLock names a live process of this host.
class linuxbrowserdata : public browserdata {
 public:
  explicit linuxbrowserdata(browserroots roots = browserroots::fromenvironment());

  std::vector<busyprofile> clearcookies() override;
  std::vector<busyprofile> clearcache() override;

 private:
  browserroots roots_;
};

}  // namespace quorvin
