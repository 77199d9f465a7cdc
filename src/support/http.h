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
// time-out, error status, malformed address); the login and expiry retries depend on
// telling that apart from an answer. `body` is the answer decoded to UTF-8.
struct postresult {
  bool ok = false;
  long status = 0;
  std::string body;
  std::string error;  // what went wrong, for diagnostics; never holds a form value
};

// The service's HTTP conventions. A fresh libcurl handle is made for every call.
//  - A read time-out is a time without any data arriving, not a cap on the whole
//    transfer; the connect time-out equals it.
//  - Bodies are decoded from the legacy code page; form values are encoded to it and
//    percent-encoded (application/x-www-form-urlencoded).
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
  std::string fetchurl(const std::string& url, int readtimeoutms = fetchtimeoutms) const;

  // Form POST: user agent "Mozilla/3.0 (compatible; Indy Library)", accept
  // "text/html, */*", content type "application/x-www-form-urlencoded", no redirects.
  postresult post(const std::string& url, const std::vector<formfield>& fields,
                  int readtimeoutms = posttimeoutms) const;

  // The form body exactly as sent: name=value pairs joined by "&", values encoded to
  // the code page and percent-encoded.
  std::string formbody(const std::vector<formfield>& fields) const;

  const codepage& legacy() const { return cp_; }

 private:
  codepage cp_;
};

}  // namespace quorvin
