#pragma once

#include "session/context.h"
#include "session/windows.h"

namespace quorvin {

// The language box of the login window and the captions it switches.
class languages {
 public:
  explicit languages(appcontext& c) : c_(c) {}

  // Applies the language selected in the login window's box `lang`: index 1 English,
  // 2 traditional Chinese, anything else simplified Chinese; nothing when no item is
  // selected.
  void langChange();
  // Index 0 goes to 1, any other to 0; then as langChange.
  void langDblClick();

  // The line label's prefix in the current language.
  std::string linelabelprefix() const;

 private:
  void apply(int mode);
  appcontext& c_;
};

}  // namespace quorvin
