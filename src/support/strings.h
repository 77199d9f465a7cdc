#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "support/registry.h"

namespace quorvin {

class httpclient;

// The split rule of every answer parser: cut at each separator; a piece is kept only
// when it is not empty, except the last piece (after the final separator), which is
// kept even when empty. Pieces beyond the target's size are dropped; unused slots stay
// empty. The separator may be longer than one character; an empty separator leaves the
// whole text in the first slot.
template <std::size_t N>
using slotarray = std::array<std::string, N>;
std::vector<std::string> splitpieces(std::string_view text, std::string_view sep);

// Text holder with the splitting, replacing and fetching the parsers use.
class strings {
 public:
  strings() = default;
  explicit strings(std::string value) : f_string(std::move(value)) {}

  void setvalue(std::string v) { f_string = std::move(v); }
  const std::string& getvalue() const { return f_string; }

  void split5(slotarray<5>& target, std::string_view sep) const;
  void split10(slotarray<10>& target, std::string_view sep) const;

  // Every occurrence of `from` replaced by `to`, case-sensitive; with `store` the held
  // text takes the result.
  std::string replaceall(std::string_view from, std::string_view to, bool store);

  // GET through the client's fetch; empty on any failure. With `store` the held text
  // takes the result, empty included.
  std::string fetchurl(const httpclient& http, const std::string& url, bool store);

 protected:
  std::string f_string;
};

// Registry accessor with the holder's text as its read buffer. Errors of the store
// (a value of another type, a store that cannot be written) propagate to the caller.
class strings4 : public strings {
 public:
  explicit strings4(registry& reg) : reg_(reg) {}

  void setroot(regroot root);
  // Drops one leading "\"; opens the key, creating it when `create` is set. A missing
  // key without `create` leaves no key open: later reads give empty text or false and
  // writes fail.
  bool openkey(std::string_view key, bool create);
  void selectvalue(std::string name) { f_name = std::move(name); }
  bool valueexists(const std::string& name);
  std::string readtext(bool store);
  bool readflag();
  void writetext(const std::string& text);
  void writeflag(bool flag);

 private:
  registry& reg_;
  regroot f_root = regroot::currentuser;
  std::string f_key;
  bool keyopen_ = false;
  std::string f_name;
};

}  // namespace quorvin
