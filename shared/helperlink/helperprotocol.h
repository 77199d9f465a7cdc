#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvin {

// The line protocol between the client and `quorvin-helper` (docs/helper-protocol.md):
// one request per line, `verb key=value ...` with percent-encoded values; one answer line
// `ok key=value ...` or `error code text`, list answers followed by their row lines.

inline constexpr const char* defaulthelpersocket = "/run/quorvin/helper.sock";
// The longest request line, its line feed included.
inline constexpr std::size_t helpermaxline = 4096;
inline constexpr int helperprotocolversion = 1;

// Keys and values in their order; values decoded.
using helperfields = std::vector<std::pair<std::string, std::string>>;

struct helperrequest {
  std::string verb;
  helperfields fields;
};

// A refusal: a code from a fixed set of words and a plain text without line breaks.
struct helperrefusal {
  std::string code;
  std::string text;
};

// Percent-encoding: letters, digits and "-._~" stay, every other byte becomes %XX.
std::string helperencode(std::string_view raw);
// Nothing when a "%" is not followed by two hex digits or a byte outside the token set
// appears unencoded.
std::optional<std::string> helperdecode(std::string_view encoded);

// `verb key=value ...` without the line feed.
std::string helperformat(const std::string& head, const helperfields& fields);

// Parses one request line (without its line feed): verb and key tokens of lowercase
// letters, digits and "-", each key once, values decoded and free of NUL bytes.
struct helperparsed {
  std::optional<helperrequest> request;
  helperrefusal refusal;  // when there is no request
};
helperparsed helperparse(std::string_view line);

// The value of `key`, or nothing.
const std::string* helperfield(const helperfields& fields, std::string_view key);

// Boundary checks for received values.
// A decimal number of digits only (no sign, blank or leading zero) within [low, high].
std::optional<std::uint64_t> helpernumber(std::string_view text, std::uint64_t low,
                                          std::uint64_t high);
// An interface name: 1 to 15 of letters, digits and "-_.", neither "." nor "..".
bool helperifname(std::string_view text);

}  // namespace quorvin
