#pragma once

#include <string>
#include <string_view>

#include "support/config.h"

namespace quorvin {

struct TSessionState;

// MD5 of the text's UTF-8 bytes, 32 lower-case hexadecimal characters.
std::string md5hex(std::string_view text);

// Standard-alphabet base64 with the service's padding rule: one trailing "=" and then
// one more are cut; a final group of 2 or 3 characters gives 1 or 2 bytes, a single
// left-over character is ignored. The result holds one character per byte, that is a
// byte string, not UTF-8. Characters outside the alphabet count as 0.
std::string base64decode(std::string_view text);
void base64decodeinto(std::string_view text, std::string& out);
// The inverse, with "=" padding; the stand-in service encodes with it.
std::string base64encode(std::string_view bytes);

// The layered decoders of the two configured schemes, and their inverses.
std::string layereddecode(std::string_view text, const layerscheme& scheme);
// The same into `out`, with `scratch` for the steps between; both keep their storage from
// one call to the next. `text` must not lie in either.
void layereddecodeinto(std::string_view text, const layerscheme& scheme, std::string& out,
                       std::string& scratch);
std::string layeredencode(std::string_view bytes, const layerscheme& scheme);
inline std::string layereddecode1(std::string_view text, const buildconfig& cfg) {
  return layereddecode(text, cfg.layerscheme1);
}
inline std::string layereddecode2(std::string_view text, const buildconfig& cfg) {
  return layereddecode(text, cfg.layerscheme2);
}

// Session keys: see the login, show and connect steps that call them.
void makeloginkeys(TSessionState& s, std::string_view user, std::string_view password,
                   const buildconfig& cfg);
void makechainkeys(TSessionState& s, const buildconfig& cfg);
void makecheckcode(TSessionState& s, const buildconfig& cfg);

// Byte string (one character per byte) to UTF-8, reading each byte as Latin-1. Used
// where a decoded value becomes shown or sent text.
std::string latin1toutf8(std::string_view bytes);
void latin1toutf8into(std::string_view bytes, std::string& out);

}  // namespace quorvin
