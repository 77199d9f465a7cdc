#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/codepage.h"

namespace quorvin {

// One form field: name and value, both UTF-8; sent in the order given.
using formfield = std::pair<std::string, std::string>;

// Outcome of a form POST. `ok` false means the request raised an error (no connection,
// time-out, a status outside 2xx, malformed address); the login and expiry retries
// depend on telling that apart from an answer. `body` is the answer decoded to UTF-8,
// kept for diagnostics even when the status refused it.
struct postresult {
  bool ok = false;
  long status = 0;
  std::string body;
  std::string error;  // what went wrong, for diagnostics; never holds a form value
};

// The service's HTTP conventions. A fresh libcurl handle is made for every call.
//  - A time-out is a deadline for the whole exchange: name lookup, connect, sending the
//    request, redirects and reading the answer together. A peer that trickles its answer
//    cannot hold the calling (interface) thread past it.
//  - Bodies are decoded from the legacy code page; form values and query values are
//    encoded to it and percent-encoded (application/x-www-form-urlencoded).
class httpclient {
 public:
  static constexpr int fetchtimeoutms = 30000;
  static constexpr int posttimeoutms = 2000;
  static constexpr int linechecktimeoutms = 4000;
  static constexpr const char* fetchagent = "iisuser_class";
  static constexpr const char* postagent = "Mozilla/3.0 (compatible; Indy Library)";

  explicit httpclient(codepage cp) : cp_(std::move(cp)) {}

  // GET with redirects followed and user agent "iisuser_class". Any failure (no
  // connection, time-out, error status, malformed address) gives empty text.
  std::string fetchurl(const std::string& url, int timeoutms = fetchtimeoutms) const;

  // Form POST: user agent "Mozilla/3.0 (compatible; Indy Library)", accept
  // "text/html, */*", content type "application/x-www-form-urlencoded", no redirects;
  // only a 2xx answer is `ok`.
  postresult post(const std::string& url, const std::vector<formfield>& fields,
                  int timeoutms = posttimeoutms) const;

  // The form body exactly as sent: name=value pairs joined by "&", values encoded to
  // the code page and percent-encoded.
  std::string formbody(const std::vector<formfield>& fields) const;

  // One value for a query string, encoded like a form value: to the code page, then
  // percent-encoded, so that no "&", "#" or blank in it changes the address.
  std::string queryvalue(std::string_view text) const;

  const codepage& legacy() const { return cp_; }

 private:
  codepage cp_;
};

}  // namespace quorvin
