#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "session/context.h"

namespace quorvin {

// The account expiry check on the main window's `datecheck` timer: an expired, used-up
// or faulty account ends the link; a notice of few days left shows a balloon, at most
// twice per link (`datecheckcount`).
class expirycheck {
 public:
  // `fulldisconnect` is the user's disconnect, run for the three codes.
  // Binds itself to the `datecheck` timer, which the link's monitor starts and stops.
  expirycheck(appcontext& c, looptimer& datecheck, std::function<void()> fulldisconnect);

  // One tick of `datecheck`.
  void datecheckTimer();

  // Whether the label of a remaining-days notice carries the marker of the language,
  // letter case aside.
  static bool hasmarker(std::string_view label, int langmode);

 private:
  void showcode(const std::string& body);
  void shownotice(const std::string& body);

  appcontext& c_;
  std::function<void()> fulldisconnect_;
};

}  // namespace quorvin
