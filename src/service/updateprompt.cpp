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
constexpr textpair requiredrefused{
    "An update is required, but its download address was not opened because it is not a "
    "web address: ",
    "必须更新到新版本，但下载地址不是网址，因此没有打开："};
constexpr textpair offeredrefused{
    "An update is available, but its download address was not opened because it is not a "
    "web address: ",
    "有新版本可以更新，但下载地址不是网址，因此没有打开："};

// The address comes from the back end: control characters would let it reshape the
// text around it, and a very long one would stretch the box past the screen.
std::string shownaddress(std::string_view url) {
  constexpr std::size_t most = 200;
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto ch = static_cast<unsigned char>(url[i]);
    if (out.size() >= most && (ch & 0xc0) != 0x80) {
      out += "…";
      break;
    }
    out += (ch < 0x20 || ch == 0x7f) ? '?' : url[i];
  }
  return out;
}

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

std::string refusedupdatetext(int langmode, const std::string& url, bool required) {
  return pick(langmode, required ? requiredrefused : offeredrefused) + shownaddress(url);
}

bool openupdateaddress(view& v, std::string_view form, int langmode, const std::string& url,
                       bool required) {
  if (webaddress(url)) {
    v.openurl(url);
    return true;
  }
  v.messagebox(form, refusedupdatetext(langmode, url, required), pick(langmode, apptitle),
               msgicon::warning, msgbuttons::ok);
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
  openupdateaddress(v_, updateform, s_.langmode, s_.updateurl, s_.updatemode == "3");
  // Swapped in: GCC 12 warns falsely (-Wrestrict) on a plain assignment here.
  std::string choice(switchon);
  s_.updatechoice.swap(choice);
  v_.closeform(updateform);
}

void updateprompt::sButton2Click() {
  v_.closeform(updateform);
}

}  // namespace quorvin
