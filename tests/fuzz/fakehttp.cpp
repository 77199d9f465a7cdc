// Stands in for support/http.cpp in the targets that reach the service: the answers come
// from the input instead of a socket, so one input is one exchange, fast and repeatable.
#include "fuzzworld.h"
#include "support/http.h"

namespace quorvin {

namespace fuzz {
fakeweb& web() {
  static fakeweb w;
  return w;
}
}  // namespace fuzz

namespace {
void percent(std::string& out, std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_' || c == '.' || c == '*') {
      out.push_back(ch);
    } else {
      out += '%';
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}
}  // namespace

std::string httpclient::fetchurl(const std::string& url, int) const {
  auto& w = fuzz::web();
  w.asked.push_back(url);
  return w.get ? w.get(url) : std::string();
}

postresult httpclient::post(const std::string& url, const std::vector<formfield>& fields,
                            int) const {
  auto& w = fuzz::web();
  w.asked.push_back(url);
  return w.post ? w.post(url, fields) : postresult{};
}

std::string httpclient::formbody(const std::vector<formfield>& fields) const {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += name + "=" + queryvalue(value);
  }
  return out;
}

std::string httpclient::queryvalue(std::string_view text) const {
  std::string out;
  percent(out, cp_.encode(text));
  return out;
}

}  // namespace quorvin
