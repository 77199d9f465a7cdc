#pragma once

#include <string>
#include <string_view>

#include "support/codepage.h"

namespace quorvin {

// The text of a fetched web page, as a browser would read it: in the charset the page
// declares in a meta tag (when iconv knows it), else as UTF-8 when the bytes are valid
// UTF-8, else in the back end's legacy code page.
std::string decodepage(std::string_view bytes, const codepage& legacy);

// The charset a page declares near its top ("utf-8", "gb2312"), empty when none.
std::string declaredcharset(std::string_view bytes);

bool validutf8(std::string_view bytes);

// The bytes of a text that was decoded as Latin-1: every character below U+0100 back to
// its byte. Other characters (none arise from Latin-1) become "?".
std::string latin1bytes(std::string_view utf8);

// The code page that maps every byte to one character and back.
inline constexpr const char* bytecodepage = "ISO-8859-1";

}  // namespace quorvin
