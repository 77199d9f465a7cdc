// The login answer and the whole acceptance path, against a fake service whose discovery,
// login, catalogue and route-list answers come from the input. A login is accepted
// exactly when the answer is none of the refusals, and then the session holds what the
// answers said; the user's text reaches the catalogue's address only percent-encoded.
#include "fuzzcheck.h"
#include "fuzzworld.h"
#include "service/login.h"
#include "session/windows.h"
#include "support/ini.h"

using namespace quorvin;

namespace {
bool urlsafe(std::string_view s) {
  for (const char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '%' || c == '-' || c == '_' || c == '.' || c == '*' || c == '~';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const auto parts = fuzz::cut(fuzz::asview(data + 2, size - 2), '\x1f', 6);
  const std::string& discovery = parts[0];
  const std::string& body = parts[1];
  const std::string& catalogue = parts[2];
  const std::string& routes = parts[3];
  const std::string& rawuser = parts[4];
  const std::string& rawpass = parts[5];

  fuzz::world w;
  w.s.langmode = 1 + data[1] % 3;
  w.s.routemode = "";
  auto& web = fuzz::web();
  web = {};
  int posts = 0;
  // The order of the exchange tells the requests apart: discovery before the login's
  // post, then the catalogue, then the route list. Hosts come from the input.
  int getsafter = 0;
  std::string listurl;
  web.get = [&](const std::string& url) -> std::string {
    if (posts == 0) return discovery;
    if (++getsafter == 1) {
      listurl = url;
      return catalogue;
    }
    return getsafter == 2 ? routes : "";
  };
  // Bit 0: the primary login host fails; bit 1: the backup fails too.
  web.post = [&](const std::string&, const std::vector<formfield>& fields) {
    const bool fail = posts == 0 ? (flags & 1) : (flags & 2);
    ++posts;
    FUZZ_CHECK(fields.size() == 2 && fields[0].first == "UserID");
    if (fail) return postresult{false, 500, "", "refused"};
    return postresult{true, 200, body, ""};
  };
  w.v.settext({loginform, "edt_user"}, rawuser);
  w.v.settext({loginform, "edt_pass"}, rawpass);
  int stored = 0;
  loginexchange login(w.ctx, [&] { ++stored; });
  login.login();

  for (const auto& url : web.asked) FUZZ_CHECK(url.rfind("http://", 0) == 0);
  const bool reachedpost = posts > 0;
  if (rawuser.empty() || rawpass.empty() || discovery.empty()) FUZZ_CHECK(!reachedpost);
  const bool answered = reachedpost && (!(flags & 1) || !(flags & 2));
  const bool accepted =
      answered && !body.empty() && body != "error" && body != "expire" && body != "useup";
  FUZZ_CHECK(w.s.loginok == accepted);
  FUZZ_CHECK(stored == (accepted ? 1 : 0));
  if (!accepted) return 0;

  FUZZ_CHECK(w.s.accountinfo == body);
  FUZZ_CHECK(w.s.username == std::string(trimblanks(rawuser)));
  FUZZ_CHECK(w.s.password == std::string(trimblanks(rawpass)));
  FUZZ_CHECK(w.v.text({mainform, "userlabel"}).find(body) != std::string::npos);
  FUZZ_CHECK(w.s.linelist != nullptr);
  FUZZ_CHECK(w.s.linelist->sectionnames() == inidocument::parse(catalogue).sectionnames());
  const auto at = listurl.rfind("&&viewuser=");
  FUZZ_CHECK(at != std::string::npos);
  FUZZ_CHECK(urlsafe(listurl.substr(at + 11)));
  FUZZ_CHECK(listurl.substr(at + 11) == w.http.queryvalue(w.s.username));
  if (w.s.routemode == "2" && !routes.empty()) {
    FUZZ_CHECK(w.s.routelist != nullptr);
    FUZZ_CHECK(w.s.routelist->sectionnames() == inidocument::parse(routes).sectionnames());
  }
  return 0;
}
