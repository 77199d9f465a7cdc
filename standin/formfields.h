#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvin {

class codepage;

// Fields of a form body or a query string as the client sends them: "name=value" pairs
// joined by "&" (empty pairs skipped), "+" for a blank, "%XX" for a byte, the bytes in
// the service's code page. Names and values are kept as UTF-8.
class formfields {
 public:
  static formfields parse(std::string_view encoded, const codepage& legacy);

  // The first value of the name, compared exactly; empty when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// "%XX" escapes to bytes and "+" to a blank; a "%" without two hexadecimal digits stays.
std::string percentdecode(std::string_view text);

}  // namespace quorvin
