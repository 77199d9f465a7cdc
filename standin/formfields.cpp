/*
 * Decodes "name=value" form text into an ordered list of pairs. `percentdecode` first turns each
 * escape into a raw byte. The code page then converts those bytes to UTF-8, so escapes stand for
 * bytes in the service's code page. Lookups scan the list in order.
 */
#include "standin/formfields.h"

#include "support/codepage.h"

namespace quorvin {

namespace {

int hexvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentdecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escaped "%2B" gives a literal "+", because this branch sees only the raw "+" sign.
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexvalue(text[i + 1]) >= 0 &&
               hexvalue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexvalue(text[i + 1]) * 16 + hexvalue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

formfields formfields::parse(std::string_view encoded, const codepage& legacy) {
  formfields f;
  while (!encoded.empty()) {
    const auto amp = encoded.find('&');
    const std::string_view pair = encoded.substr(0, amp);
    // The separator is dropped together with the pair. Example: "a=1&&b" yields the pair "a"/"1",
    // skips the empty pair and yields "b" with an empty value.
    encoded.remove_prefix(amp == std::string_view::npos ? encoded.size() : amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Duplicate names are all kept in arrival order. `get` returns the first of them.
    f.fields_.emplace_back(legacy.decode(percentdecode(name)), legacy.decode(percentdecode(value)));
  }
  return f;
}

std::string formfields::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (n == name) return v;
  }
  return {};
}

bool formfields::has(std::string_view name) const {
  for (const auto& field : fields_) {
    if (field.first == name) return true;
  }
  return false;
}

}  // namespace quorvin
