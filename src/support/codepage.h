#pragma once

#include <string>
#include <string_view>

namespace quorvin {

// Conversion between UTF-8 (the core's text) and the back end's legacy code page
// (GBK by default; a setting). Answers are decoded at the HTTP edge and form values
// encoded there, so nothing else in the core sees legacy bytes.
class codepage {
 public:
  // Throws std::invalid_argument when iconv does not know the name.
  explicit codepage(std::string name);

  const std::string& name() const { return name_; }

  // Legacy bytes to UTF-8. A byte sequence that is not valid in the code page becomes
  // U+FFFD and decoding goes on with the next byte; it never throws.
  std::string decode(std::string_view bytes) const;

  // UTF-8 to legacy bytes. A character the code page cannot hold becomes "?", as the
  // platform's best-fit conversion would; invalid UTF-8 bytes become "?" too.
  std::string encode(std::string_view utf8) const;

 private:
  std::string name_;
};

}  // namespace quorvin
