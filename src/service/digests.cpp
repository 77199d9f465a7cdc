#include "service/digests.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "session/sessionstate.h"
#include "support/ini.h"

namespace quorvin {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index of each byte in the alphabet; anything else counts as 0.
constexpr std::array<unsigned char, 256> makereverse() {
  std::array<unsigned char, 256> table{};
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  }
  return table;
}
constexpr std::array<unsigned char, 256> reverse = makereverse();

unsigned sextet(char c) {
  return reverse[static_cast<unsigned char>(c)];
}

std::size_t nonnegative(int value) {
  return value > 0 ? static_cast<std::size_t>(value) : 0;
}

// Drops `drop` leading characters, then puts characters k+1..2k before 1..k.
void exchangeinto(std::string_view text, const layerstep& step, std::string& out) {
  text.remove_prefix(std::min(nonnegative(step.drop), text.size()));
  const std::size_t k = nonnegative(step.segment);
  if (text.size() <= k) {
    out.assign(text);
    return;
  }
  const std::size_t second = std::min(text.size() - k, k);
  out.clear();
  out.append(text.substr(k, second));
  out.append(text.substr(0, k));
  out.append(text.substr(k + second));
}

// The inverse of exchange: a text that exchange turns into `text`.
std::string unexchange(std::string_view text, const layerstep& step) {
  const std::size_t k = nonnegative(step.segment);
  std::string out;
  const std::size_t drop = nonnegative(step.drop);
  out.reserve(drop + text.size());
  // The dropped prefix may be anything; alphabet characters blend with the rest.
  for (std::size_t i = 0; i < drop; ++i) out.push_back(alphabet[(i * 7 + 3) % alphabet.size()]);
  if (text.size() <= k) {
    out.append(text);
    return out;
  }
  // The second segment was cut short when the text is under 2k characters.
  const std::size_t second = std::min(text.size() - k, k);
  out.append(text.substr(second, k));
  out.append(text.substr(0, second));
  out.append(text.substr(k + second));
  return out;
}

}  // namespace

std::string md5hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 digest is not available");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0x0f]);
  }
  return out;
}

void base64decodeinto(std::string_view text, std::string& out) {
  if (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Sized once and written in place: the catalogue fill decodes every address this way.
  const std::size_t left = text.size() % 4;
  out.resize(text.size() / 4 * 3 + (left >= 2 ? left - 1 : 0));
  char* to = out.data();
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const unsigned group = sextet(text[i]) << 18 | sextet(text[i + 1]) << 12 |
                           sextet(text[i + 2]) << 6 | sextet(text[i + 3]);
    *to++ = static_cast<char>(group >> 16 & 0xff);
    *to++ = static_cast<char>(group >> 8 & 0xff);
    *to++ = static_cast<char>(group & 0xff);
  }
  if (left >= 2) {
    const unsigned group = sextet(text[i]) << 18 | sextet(text[i + 1]) << 12 |
                           (left == 3 ? sextet(text[i + 2]) << 6 : 0u);
    *to++ = static_cast<char>(group >> 16 & 0xff);
    if (left == 3) *to++ = static_cast<char>(group >> 8 & 0xff);
  }
}

std::string base64decode(std::string_view text) {
  std::string out;
  base64decodeinto(text, out);
  return out;
}

std::string base64encode(std::string_view bytes) {
  auto at = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(bytes[i]); };
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out.push_back(alphabet[group >> 18 & 63]);
    out.push_back(alphabet[group >> 12 & 63]);
    out.push_back(alphabet[group >> 6 & 63]);
    out.push_back(alphabet[group & 63]);
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    const unsigned group = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0u);
    out.push_back(alphabet[group >> 18 & 63]);
    out.push_back(alphabet[group >> 12 & 63]);
    out.push_back(left == 2 ? alphabet[group >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

void layereddecodeinto(std::string_view text, const layerscheme& scheme, std::string& out,
                       std::string& scratch) {
  // Each step reads the buffer the last one wrote and writes the other one.
  std::string* from = nullptr;
  std::string* to = &scratch;
  for (const layerstep& step : scheme) {
    const std::string_view in = from ? std::string_view(*from) : text;
    if (step.what == layerstep::kind::decode) {
      base64decodeinto(in, *to);
    } else {
      exchangeinto(in, step, *to);
    }
    from = to;
    to = to == &scratch ? &out : &scratch;
  }
  if (from == nullptr) {
    out.assign(text);
  } else if (from != &out) {
    out.swap(*from);
  }
}

std::string layereddecode(std::string_view text, const layerscheme& scheme) {
  std::string out;
  std::string scratch;
  layereddecodeinto(text, scheme, out, scratch);
  return out;
}

std::string layeredencode(std::string_view bytes, const layerscheme& scheme) {
  std::string running(bytes);
  for (auto step = scheme.rbegin(); step != scheme.rend(); ++step) {
    running =
        step->what == layerstep::kind::decode ? base64encode(running) : unexchange(running, *step);
  }
  return running;
}

void makeloginkeys(TSessionState& s, std::string_view user, std::string_view password,
                   const buildconfig& cfg) {
  user = trimblanks(user);
  password = trimblanks(password);
  s.userkey = md5hex(md5hex(user) + cfg.usersalt);
  s.passkey = md5hex(md5hex(password) + cfg.passsalt);
  std::string joined(user);
  joined.append(password);
  const std::string t2 = md5hex(md5hex(joined)).substr(10);
  s.viewstr = md5hex(t2).substr(0, 8);
}

void makechainkeys(TSessionState& s, const buildconfig& cfg) {
  s.chainkey1 = md5hex(s.userkey + s.passkey + cfg.chainsalt1);
  s.chainkey2 = md5hex(s.chainkey1 + cfg.chainsalt2);
}

void makecheckcode(TSessionState& s, const buildconfig& cfg) {
  s.checkcode = md5hex(s.chainkey1 + cfg.checksalt + s.chainkey2);
}

void latin1toutf8into(std::string_view bytes, std::string& out) {
  out.clear();
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xc0 | b >> 6));
      out.push_back(static_cast<char>(0x80 | (b & 0x3f)));
    }
  }
}

std::string latin1toutf8(std::string_view bytes) {
  std::string out;
  latin1toutf8into(bytes, out);
  return out;
}

}  // namespace quorvin
