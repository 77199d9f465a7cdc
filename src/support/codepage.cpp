#include "support/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <utility>

namespace quorvin {

namespace {

constexpr std::string_view replacementutf8 = "\xEF\xBF\xBD";  // U+FFFD

struct iconvcloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using iconvhandle = std::unique_ptr<void, iconvcloser>;

// iconv descriptors carry shift state, so every conversion gets its own; that keeps a
// shared codepage usable from several threads.
iconvhandle openconverter(const std::string& to, const std::string& from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return iconvhandle(cd);
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = 0;
  char32_t cp = 0;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  if (overlong || surrogate || cp > 0x10FFFF) return 0;
  return n;
}

// glibc converts in steps (UTF-8 to its internal form, then to the code page) through a
// buffer of some thousand characters. When a later step rejects a character, the call
// redoes the earlier step over everything it had read to find where it stopped, so a call
// costs up to that buffer's length whatever it converts. Each call therefore gets a slice
// of the input: short after a rejection, doubling while the text converts cleanly. A text
// full of rejected characters then costs a few bytes a character, not thousands.
constexpr std::size_t shortslice = 16;  // longer than any one character of any code page
constexpr std::size_t longslice = 64 * 1024;

// Runs `input` through `cd`. At every sequence the converter rejects, `onbad` is told the
// rest of the input and returns how many bytes to skip and what to emit instead.
template <typename badhandler>
std::string convert(iconv_t cd, std::string_view input, badhandler onbad) {
  std::string out;
  std::string buffer(4096, '\0');
  char* in = const_cast<char*>(input.data());
  std::size_t inleft = input.size();
  std::size_t slice = longslice;
  auto flush = [&](char* end) { out.append(buffer.data(), end - buffer.data()); };

  while (inleft > 0) {
    char* dst = buffer.data();
    std::size_t dstleft = buffer.size();
    const bool wholerest = inleft <= slice;
    const std::size_t offered = wholerest ? inleft : slice;
    std::size_t offeredleft = offered;
    const std::size_t rc = iconv(cd, &in, &offeredleft, &dst, &dstleft);
    const int err = errno;
    inleft -= offered - offeredleft;
    flush(dst);
    if (rc != static_cast<std::size_t>(-1)) {
      slice = std::min(slice * 2, longslice);
      continue;
    }
    if (err == E2BIG) continue;
    // A character cut by the slice's end, not by the input's: offer it whole next time.
    if (err == EINVAL && !wholerest) {
      slice *= 2;
      continue;
    }
    // EILSEQ, or EINVAL for a sequence cut off at the end: replace and go on.
    auto [skip, emit] = onbad(std::string_view(in, inleft));
    in += skip;
    inleft -= skip;
    out += emit;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    slice = shortslice;
  }
  // Stateful targets may owe a closing shift sequence.
  char* dst = buffer.data();
  std::size_t dstleft = buffer.size();
  iconv(cd, nullptr, nullptr, &dst, &dstleft);
  flush(dst);
  return out;
}

}  // namespace

codepage::codepage(std::string name) : name_(std::move(name)) {
  // iconv reads an empty name as the locale's charset; a code page must be named.
  if (name_.empty() || !openconverter("UTF-8", name_) || !openconverter(name_, "UTF-8"))
    throw std::invalid_argument("unknown code page: " + name_);
}

std::string codepage::decode(std::string_view bytes) const {
  if (bytes.empty()) return {};
  auto cd = openconverter("UTF-8", name_);
  if (!cd) return std::string(replacementutf8);
  return convert(static_cast<iconv_t>(cd.get()), bytes, [](std::string_view) {
    return std::pair<std::size_t, std::string_view>{1, replacementutf8};
  });
}

std::string codepage::encode(std::string_view utf8) const {
  if (utf8.empty()) return {};
  auto cd = openconverter(name_, "UTF-8");
  if (!cd) return std::string(utf8.size(), '?');
  return convert(static_cast<iconv_t>(cd.get()), utf8, [](std::string_view rest) {
    // A whole character the code page lacks becomes one "?"; a stray byte becomes one too.
    const std::size_t n = utf8length(rest);
    return std::pair<std::size_t, std::string_view>{n == 0 ? 1 : n, "?"};
  });
}

}  // namespace quorvin
