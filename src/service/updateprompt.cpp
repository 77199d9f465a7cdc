#include "service/updateprompt.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "service/login.h"
#include "support/texts.h"

namespace quorvin {

namespace {

constexpr textpair updatecaption{"Update", "软件更新"};
constexpr textpair updatelabel{
    "There have been updated version, the old version may not be available, we strongly "
    "recommend that you download the latest version",
    "已经有新版，请立即下载更新，否则可能无法使用"};
constexpr textpair downloadbutton{"Download", "立即下载"};
constexpr textpair laterbutton{"Cancel", "下次再说"};

bool startswithnocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

bool webaddress(std::string_view url) {
  if (std::any_of(url.begin(), url.end(),
                  [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; }))
    return false;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (startswithnocase(url, scheme)) {
      const std::string_view rest = url.substr(scheme.size());
      return !rest.empty() && rest.front() != '/';
    }
  }
  return false;
}

updateprompt::updateprompt(TSessionState& s, view& v) : s_(s), v_(v) {}

void updateprompt::show() {
  const int lang = s_.langmode;
  v_.settext({updateform, ""}, pick(lang, updatecaption));
  v_.settext({updateform, "sLabel1"}, pick(lang, updatelabel));
  v_.settext({updateform, "sButton1"}, pick(lang, downloadbutton));
  v_.settext({updateform, "sButton2"}, pick(lang, laterbutton));
  v_.bind({updateform, "sButton1"}, uievent::click, [this] { sButton1Click(); });
  v_.bind({updateform, "sButton2"}, uievent::click, [this] { sButton2Click(); });
  v_.showmodal(updateform);
}

void updateprompt::sButton1Click() {
  // The user still chose to download: the gate ends the run whether or not the
  // address was fit to open.
  openwebaddress(v_, s_.updateurl);
  // Swapped in: GCC 12 warns falsely (-Wrestrict) on a plain assignment here.
  std::string choice(switchon);
  s_.updatechoice.swap(choice);
  v_.closeform(updateform);
}

void updateprompt::sButton2Click() {
  v_.closeform(updateform);
}

}  // namespace quorvin
