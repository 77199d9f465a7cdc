#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvin {

// One step of a layered decoding scheme: a base64 decode, or an exchange of the first
// two segments of `segment` characters after dropping `drop` leading characters.
struct layerstep {
  enum class kind { decode, exchange };
  kind what = kind::decode;
  int drop = 0;
  int segment = 0;
  bool operator==(const layerstep&) const = default;
};
using layerscheme = std::vector<layerstep>;

struct hostport {
  std::string host;
  int port = 0;
  // "host:port", the form the service's addresses take.
  std::string joined() const { return host + ":" + std::to_string(port); }
};

// The settings of this build that the client shares with the back end (and so with the
// stand-in service). Read from one INI file by both programs so that they always match.
struct buildconfig {
  hostport discovery{"", 8000};
  hostport fallback{"", 7000};
  hostport account{"", 8000};
  hostport banner{"", 8000};

  std::string usersalt;    // 4 lower-case letters
  std::string passsalt;    // 5 lower-case letters
  std::string chainsalt1;  // 7 lower-case letters
  std::string chainsalt2;  // 7 lower-case letters
  std::string checksalt;   // 3 decimal digits
  layerscheme layerscheme1;
  layerscheme layerscheme2;

  std::string ipcheckmark;  // 32 characters
  std::string ipchecksep1;  // 32 characters
  std::string ipchecksep2;  // 32 characters, differs from ipchecksep1 in the last one
  std::string limitcode;    // 32 lower-case hexadecimal characters

  std::string codepage = "GBK";
  std::string supportlink;
  std::string website;

  std::string path;  // the file it was read from
};

// A configuration that cannot be read or parsed: names the file, the line (0 when the
// fault is not on one line) and what is wrong.
class configerror : public std::runtime_error {
 public:
  configerror(std::string file, int line, const std::string& reason);
  const std::string& file() const { return file_; }
  int line() const { return line_; }

 private:
  std::string file_;
  int line_;
};

// Parses a scheme such as "d,d,x:3,d,x:2:5,d": "d" decodes, "x:K" exchanges segments
// of K characters, "x:P:K" drops P leading characters first. Throws
// std::invalid_argument with the reason.
layerscheme parselayerscheme(const std::string& text);
std::string formatlayerscheme(const layerscheme& scheme);

buildconfig loadconfig(const std::string& path);
buildconfig parseconfig(const std::string& text, const std::string& path);

// The demo configuration that ships with the project (see shippedfile).
std::string defaultconfigpath();

}  // namespace quorvin
