#pragma once

#include <string>
#include <string_view>

#include "support/chinese.h"

namespace quorvin {

// Every fixed text exists as an English and a simplified Chinese literal. The one shown
// is picked by `langmode` at the moment of use: 2 English, 3 the simplified text made
// traditional, anything else simplified. Values inserted into a text are added after
// the pick and never converted.
struct textpair {
  std::string_view en;
  std::string_view zh;
};

inline std::string pick(int langmode, textpair t) {
  if (langmode == 2) return std::string(t.en);
  if (langmode == 3) return totraditional(t.zh);
  return std::string(t.zh);
}

// The application title, the caption of every message box.
inline constexpr textpair apptitle{"Quorvin Network Client 12.5",
                                   "QuorvinVPN（Quorvin国际网络加速器）12.5"};

}  // namespace quorvin
