#include "support/strings.h"

#include <utility>
#include <variant>

#include "support/http.h"
#include "support/swallow.h"

namespace quorvin {

std::vector<std::string> splitpieces(std::string_view text, std::string_view sep) {
  std::vector<std::string> pieces;
  if (sep.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  for (auto at = text.find(sep); at != std::string_view::npos; at = text.find(sep)) {
    if (at > 0) pieces.emplace_back(text.substr(0, at));
    text.remove_prefix(at + sep.size());
  }
  // The last piece keeps its slot even when empty: parsers tell "a|" from "a" by it.
  pieces.emplace_back(text);
  return pieces;
}

namespace {

template <std::size_t N>
void fillslots(slotarray<N>& target, std::string_view text, std::string_view sep) {
  for (auto& slot : target) slot.clear();
  auto pieces = splitpieces(text, sep);
  for (std::size_t i = 0; i < N && i < pieces.size(); ++i) target[i] = std::move(pieces[i]);
}

}  // namespace

void strings::split5(slotarray<5>& target, std::string_view sep) const {
  fillslots(target, f_string, sep);
}

void strings::split10(slotarray<10>& target, std::string_view sep) const {
  fillslots(target, f_string, sep);
}

std::string strings::replaceall(std::string_view from, std::string_view to, bool store) {
  std::string result;
  if (from.empty()) {
    // Nothing to look for; the text stays as it is.
    result = f_string;
  } else {
    std::string_view rest = f_string;
    for (auto at = rest.find(from); at != std::string_view::npos; at = rest.find(from)) {
      result.append(rest.substr(0, at));
      result.append(to);
      rest.remove_prefix(at + from.size());
    }
    result.append(rest);
  }
  if (store) f_string = result;
  return result;
}

std::string strings::fetchurl(const httpclient& http, const std::string& url, bool store) {
  // Callers learn of a failed fetch only from the empty text.
  std::string result;
  swallow([&] { result = http.fetchurl(url); });
  if (store) f_string = result;
  return result;
}

void strings4::setroot(regroot root) {
  f_root = root;
  keyopen_ = false;
  f_key.clear();
}

bool strings4::openkey(std::string_view key, bool create) {
  keyopen_ = false;
  f_key.clear();
  if (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  std::string path(key);
  auto& store = reg_.root(f_root);
  if (create) {
    store.createkey(path);
  } else if (!store.keyexists(path)) {
    return false;
  }
  f_key = std::move(path);
  keyopen_ = true;
  return true;
}

bool strings4::valueexists(const std::string& name) {
  if (!keyopen_) return false;
  return reg_.root(f_root).read(f_key, name).has_value();
}

std::string strings4::readtext(bool store) {
  std::string result;
  if (keyopen_) {
    auto v = reg_.root(f_root).read(f_key, f_name);
    if (v) {
      if (!std::holds_alternative<std::string>(*v)) {
        throw registryerror("registry value \"" + f_name + "\" under \"" + f_key +
                            "\" is a number, not text");
      }
      result = std::get<std::string>(*v);
    }
  }
  if (store) f_string = result;
  return result;
}

bool strings4::readflag() {
  if (!keyopen_) return false;
  auto v = reg_.root(f_root).read(f_key, f_name);
  if (!v) return false;
  if (!std::holds_alternative<std::uint32_t>(*v)) {
    throw registryerror("registry value \"" + f_name + "\" under \"" + f_key +
                        "\" is text, not a number");
  }
  return std::get<std::uint32_t>(*v) != 0;
}

namespace {

registryerror nokeyopen(const std::string& name) {
  return registryerror("cannot write registry value \"" + name + "\": no key is open");
}

}  // namespace

void strings4::writetext(const std::string& text) {
  if (!keyopen_) throw nokeyopen(f_name);
  reg_.root(f_root).write(f_key, f_name, regvalue(text));
}

void strings4::writeflag(bool flag) {
  if (!keyopen_) throw nokeyopen(f_name);
  reg_.root(f_root).write(f_key, f_name, regvalue(std::uint32_t{flag ? 1u : 0u}));
}

}  // namespace quorvin
