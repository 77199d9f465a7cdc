#pragma once

#include <string_view>

#include "session/sessionstate.h"
#include "support/view.h"

namespace quorvin {

// The update prompt `TForm6` that the version gate shows modally: a label `sLabel1`,
// the download button `sButton1` and the later button `sButton2`; the caption is the
// window's own text.
inline constexpr std::string_view updateform = "TForm6";

class updateprompt {
 public:
  updateprompt(TSessionState& s, view& v);

  // Sets the texts for the current language, binds the buttons and shows the prompt
  // modally; returns when it has closed. `updatechoice` is "2" afterwards only when
  // the user chose to download.
  void show();

  // Download: opens `updateurl` in the default browser, records the choice and closes.
  void sButton1Click();
  // Later: only closes, as the close box does.
  void sButton2Click();

 private:
  TSessionState& s_;
  view& v_;
};

// True for an address the prompt may hand to the desktop: http or https with a host
// part and no control characters. The address comes from the discovery answer, so
// anything else (file:, a bare path, another scheme) is never opened.
bool webaddress(std::string_view url);

// Opens the update's download address when it is a web address. Otherwise nothing is
// opened and a message box owned by `form` tells the user, in the language of
// `langmode`, that an update is required (`required`) or offered and that its address,
// named in the text, was not opened because it is not a web address. Returns whether
// the address was opened.
bool openupdateaddress(view& v, std::string_view form, int langmode, const std::string& url,
                       bool required);

// The text of that message.
std::string refusedupdatetext(int langmode, const std::string& url, bool required);

}  // namespace quorvin
