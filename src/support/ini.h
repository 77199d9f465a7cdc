#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin {

// INI-style text as the service writes its catalogues and route lists, and as the
// configuration and the stand-in's seed are written:
//  - "[" name "]" opens a section; a line "name=value" is an entry of the open section;
//  - blanks (characters of code 32 or below) around each line and around the first "="
//    are dropped; the first "=" separates name from value, so a value may hold "=";
//  - empty lines and lines beginning with ";" are ignored, and so are lines before the
//    first section;
//  - lookups of sections and names ignore letter case, and the first one of a name wins.
// Lines that fit none of these forms are ignored too, but remembered with their line
// numbers so that strict readers (configuration, seed) can report them.
class inidocument {
 public:
  struct entry {
    std::string name;
    std::string value;
    int line = 0;
  };
  struct section {
    std::string name;
    std::vector<entry> entries;
    int line = 0;
    const entry* find(std::string_view name) const;
  };

  static inidocument parse(std::string_view text);

  const std::vector<section>& sections() const { return sections_; }
  const section* find(std::string_view name) const;
  // The value of `name` in `section`, or nothing when either is absent.
  std::optional<std::string> value(std::string_view section, std::string_view name) const;
  std::vector<std::string> sectionnames() const;
  // Line numbers (from 1) of lines that fit no form, with the line's text.
  const std::vector<std::pair<int, std::string>>& strays() const { return strays_; }
  bool empty() const { return sections_.empty(); }

 private:
  std::vector<section> sections_;
  std::vector<std::pair<int, std::string>> strays_;
};

// Comparison without regard to ASCII letter case.
bool sametext_nocase(std::string_view a, std::string_view b);
// The text with ASCII letters in lower case: equal for texts `sametext_nocase` finds equal.
std::string foldcase(std::string_view s);
// Trims characters of code 32 or below from both ends.
std::string_view trimblanks(std::string_view s);

}  // namespace quorvin
