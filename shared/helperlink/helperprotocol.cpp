/*
 * Writes and reads the one-line requests: a verb, then space-separated key=value fields whose
 * values are percent-encoded. helperformat and helperencode produce what helperparse and
 * helperdecode read back; a parse failure returns a refusal code and text instead of a request.
 * helpernumber and helperifname check field values after parsing.
 */
#include "helperlink/helperprotocol.h"

#include <algorithm>

namespace quorvin {

namespace {

// Everything else, space and "=" included, is written as %XX, so an encoded value never splits a
// word.
bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool tokenchar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Verbs and keys: 1 to 32 lowercase letters, digits or "-".
bool token(std::string_view t) {
  return !t.empty() && t.size() <= 32 && std::all_of(t.begin(), t.end(), tokenchar);
}

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

helperparsed refuse(std::string code, std::string text) {
  return {std::nullopt, {std::move(code), std::move(text)}};
}

}  // namespace

std::string helperencode(std::string_view raw) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    if (unreserved(c)) {
      out += c;
    } else {
      // Unsigned, so a byte above 0x7F gives two hex digits; a space becomes "%20".
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

std::optional<std::string> helperdecode(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      // Needs two characters after "%": "a%4" fails, "%41" gives "A".
      if (i + 2 >= encoded.size()) return std::nullopt;
      const int hi = hexdigit(encoded[i + 1]);
      const int lo = hexdigit(encoded[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Any byte may come out here, NUL included; helperparse refuses NUL.
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else if (unreserved(c)) {
      out += c;
    } else {
      // A raw character outside the unreserved set, such as "/", fails the whole value.
      return std::nullopt;
    }
  }
  return out;
}

std::string helperformat(const std::string& head, const helperfields& fields) {
  // Neither the head nor the keys are checked or encoded here.
  std::string line = head;
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    line += helperencode(value);
  }
  return line;
}

helperparsed helperparse(std::string_view line) {
  if (line.empty()) return refuse("malformed", "empty request");
  helperrequest r;
  std::size_t at = 0;
  bool first = true;
  // "<=" lets a trailing space produce an empty last word, which is refused as a field without
  // "="; two spaces in a row fail the same way.
  while (at <= line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    const std::string_view word = line.substr(at, end - at);
    if (first) {
      if (!token(word)) return refuse("malformed", "the verb is not a word");
      r.verb = word;
      first = false;
    } else {
      const std::size_t eq = word.find('=');
      if (eq == std::string_view::npos) return refuse("malformed", "a field without \"=\"");
      const std::string_view key = word.substr(0, eq);
      if (!token(key)) return refuse("malformed", "a key is not a word");
      // The value starts after the first "="; a later "=" left unencoded makes decoding fail.
      const auto value = helperdecode(word.substr(eq + 1));
      if (!value) return refuse("malformed", "bad percent-encoding in " + std::string(key));
      if (value->find('\0') != std::string::npos) {
        return refuse("bad-value", std::string(key) + " holds a NUL byte");
      }
      // A key given twice is refused; each lookup walks the fields so far.
      if (helperfield(r.fields, key)) return refuse("malformed", std::string(key) + " given twice");
      r.fields.emplace_back(key, *value);
    }
    if (end == line.size()) break;
    at = end + 1;
  }
  return {std::move(r), {}};
}

const std::string* helperfield(const helperfields& fields, std::string_view key) {
  for (const auto& [k, v] : fields) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<std::uint64_t> helpernumber(std::string_view text, std::uint64_t low,
                                          std::uint64_t high) {
  // At most 19 digits, so value * 10 + digit cannot overflow 64 bits; a leading zero is refused,
  // "007" fails while "0" passes.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

bool helperifname(std::string_view text) {
  // "." and ".." are refused though their characters are allowed below.
  if (text.empty() || text.size() > 15 || text == "." || text == "..") return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

}  // namespace quorvin
