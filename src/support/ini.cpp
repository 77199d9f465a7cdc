#include "support/ini.h"

namespace quorvin {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool sametext_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string foldcase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trimblanks(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

const inidocument::entry* inidocument::section::find(std::string_view key) const {
  for (const auto& e : entries) {
    if (sametext_nocase(e.name, key)) return &e;
  }
  return nullptr;
}

inidocument inidocument::parse(std::string_view text) {
  inidocument doc;
  section* open = nullptr;
  int lineno = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineno;
    std::string_view line = trimblanks(raw);
    if (line.empty() || line.front() == ';') {
      if (end == text.size()) break;
      continue;
    }
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      doc.sections_.push_back(section{std::string(trimblanks(line.substr(1, line.size() - 2))),
                                      {}, lineno});
      open = &doc.sections_.back();
    } else if (auto eq = line.find('='); eq != std::string_view::npos && open != nullptr) {
      open->entries.push_back(entry{std::string(trimblanks(line.substr(0, eq))),
                                    std::string(trimblanks(line.substr(eq + 1))), lineno});
    } else {
      // Not a section, not an entry of an open section: ignored, noted for strict readers.
      doc.strays_.emplace_back(lineno, std::string(line));
    }
    if (end == text.size()) break;
  }
  return doc;
}

const inidocument::section* inidocument::find(std::string_view name) const {
  for (const auto& s : sections_) {
    if (sametext_nocase(s.name, name)) return &s;
  }
  return nullptr;
}

std::optional<std::string> inidocument::value(std::string_view sec, std::string_view name) const {
  const section* s = find(sec);
  if (s == nullptr) return std::nullopt;
  const entry* e = s->find(name);
  if (e == nullptr) return std::nullopt;
  return e->value;
}

std::vector<std::string> inidocument::sectionnames() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const auto& s : sections_) names.push_back(s.name);
  return names;
}

}  // namespace quorvin
