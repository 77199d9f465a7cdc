#include "support/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <memory>

namespace quorvin {

namespace {

constexpr long maxredirects = 15;
// Longest answer taken in; the back end's largest (the line catalogue) is far below.
constexpr std::size_t maxbodybytes = 64u << 20;

// libcurl and the two dozen libraries under it are opened at the first request, not by
// the loader before the first window. Its ABI name has been .so.4 since 7.16.
constexpr const char* curllibrary = "libcurl.so.4";

struct curlapi {
  decltype(&curl_global_init) globalinit = nullptr;
  decltype(&curl_easy_init) easyinit = nullptr;
  CURLcode (*easysetopt)(CURL*, CURLoption, ...) = nullptr;
  decltype(&curl_easy_perform) easyperform = nullptr;
  CURLcode (*easygetinfo)(CURL*, CURLINFO, ...) = nullptr;
  decltype(&curl_easy_strerror) easystrerror = nullptr;
  decltype(&curl_easy_cleanup) easycleanup = nullptr;
  decltype(&curl_slist_append) slistappend = nullptr;
  decltype(&curl_slist_free_all) slistfreeall = nullptr;
};

template <typename F>
bool resolve(void* library, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(library, name));
  return fn != nullptr;
}

// Null when libcurl cannot be opened or initialised; then every request fails.
const curlapi* loadcurl() {
  // Bound as the loader binds at start, each function at its first call.
  void* library = ::dlopen(curllibrary, RTLD_LAZY | RTLD_LOCAL);
  if (!library) return nullptr;
  static curlapi api;
  const bool all = resolve(library, "curl_global_init", api.globalinit) &&
                   resolve(library, "curl_easy_init", api.easyinit) &&
                   resolve(library, "curl_easy_setopt", api.easysetopt) &&
                   resolve(library, "curl_easy_perform", api.easyperform) &&
                   resolve(library, "curl_easy_getinfo", api.easygetinfo) &&
                   resolve(library, "curl_easy_strerror", api.easystrerror) &&
                   resolve(library, "curl_easy_cleanup", api.easycleanup) &&
                   resolve(library, "curl_slist_append", api.slistappend) &&
                   resolve(library, "curl_slist_free_all", api.slistfreeall);
  // The library stays open for the rest of the run, as a linked one would.
  if (!all || api.globalinit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &api;
}

// Opened once, by whichever thread asks first; the others wait for it.
const curlapi* curl() {
  static const curlapi* const api = loadcurl();
  return api;
}

struct easycloser {
  void operator()(CURL* h) const { curl()->easycleanup(h); }
};
struct slistcloser {
  void operator()(curl_slist* l) const { curl()->slistfreeall(l); }
};
using easyhandle = std::unique_ptr<CURL, easycloser>;
using headerlist = std::unique_ptr<curl_slist, slistcloser>;

// What arrives during one transfer.
struct transferstate {
  std::string body;
  bool toolarge = false;
};

std::size_t onbody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& st = *static_cast<transferstate*>(user);
  const std::size_t n = size * count;
  if (st.body.size() + n > maxbodybytes) {
    st.toolarge = true;
    return 0;
  }
  try {
    st.body.append(data, n);
  } catch (...) {
    return 0;  // an exception must not cross libcurl; a short count aborts the transfer
  }
  return n;
}

struct outcome {
  bool transferred = false;  // a complete answer came back, whatever its status
  long status = 0;
  std::string body;  // raw bytes in the legacy code page
  std::string error;
};

// Settings both requests share. The time-out is a deadline for the whole exchange:
// name lookup, connect, sending, every redirect and the whole answer together, so a
// peer that trickles its answer cannot hold the caller past it.
void setcommon(CURL* h, const std::string& url, int timeoutms, transferstate& st,
               char* errorbuffer) {
  const long deadline = std::max(timeoutms, 1);
  const auto set = curl()->easysetopt;
  set(h, CURLOPT_URL, url.c_str());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Never route through a proxy named in the environment: the back end is reached directly.
  set(h, CURLOPT_PROXY, "");
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_TIMEOUT_MS, deadline);
  set(h, CURLOPT_CONNECTTIMEOUT_MS, deadline);
  set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxbodybytes));
  set(h, CURLOPT_WRITEFUNCTION, onbody);
  set(h, CURLOPT_WRITEDATA, &st);
  set(h, CURLOPT_ERRORBUFFER, errorbuffer);
}

outcome perform(CURL* h, transferstate& st, const char* errorbuffer) {
  outcome out;
  const CURLcode code = curl()->easyperform(h);
  if (code != CURLE_OK) {
    out.error = st.toolarge ? "answer too large" : curl()->easystrerror(code);
    if (!st.toolarge && errorbuffer[0] != '\0') out.error += std::string(": ") + errorbuffer;
    return out;
  }
  curl()->easygetinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  out.transferred = true;
  out.body = std::move(st.body);
  return out;
}

// application/x-www-form-urlencoded: the unreserved set stays, space is "+".
void appendformencoded(std::string& out, std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '_' || b == '.' || b == '*') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    }
  }
}

}  // namespace

std::string httpclient::fetchurl(const std::string& url, int timeoutms) const {
  const curlapi* api = curl();
  if (!api) return {};
  // The callbacks' targets outlive the handle that points at them.
  transferstate st;
  char errorbuffer[CURL_ERROR_SIZE] = {};
  easyhandle h(api->easyinit());
  if (!h) return {};
  setcommon(h.get(), url, timeoutms, st, errorbuffer);
  const auto set = api->easysetopt;
  set(h.get(), CURLOPT_HTTPGET, 1L);
  set(h.get(), CURLOPT_USERAGENT, fetchagent);
  set(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  set(h.get(), CURLOPT_MAXREDIRS, maxredirects);

  const outcome out = perform(h.get(), st, errorbuffer);
  if (!out.transferred || out.status >= 400) return {};
  return cp_.decode(out.body);
}

std::string httpclient::formbody(const std::vector<formfield>& fields) const {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    appendformencoded(body, cp_.encode(name));
    body += '=';
    appendformencoded(body, cp_.encode(value));
  }
  return body;
}

std::string httpclient::queryvalue(std::string_view text) const {
  std::string out;
  appendformencoded(out, cp_.encode(text));
  return out;
}

postresult httpclient::post(const std::string& url, const std::vector<formfield>& fields,
                            int timeoutms) const {
  postresult result;
  const curlapi* api = curl();
  if (!api) {
    result.error = "HTTP library unavailable";
    return result;
  }
  const std::string body = formbody(fields);
  headerlist headers;
  for (const char* line :
       {"Accept: text/html, */*", "Content-Type: application/x-www-form-urlencoded", "Expect:"}) {
    curl_slist* grown = api->slistappend(headers.get(), line);
    if (!grown) {
      result.error = "out of memory";
      return result;
    }
    if (!headers) headers.reset(grown);  // later appends keep the same head
  }
  transferstate st;
  char errorbuffer[CURL_ERROR_SIZE] = {};
  easyhandle h(api->easyinit());
  if (!h) {
    result.error = "HTTP library unavailable";
    return result;
  }
  setcommon(h.get(), url, timeoutms, st, errorbuffer);
  const auto set = api->easysetopt;
  set(h.get(), CURLOPT_POST, 1L);
  set(h.get(), CURLOPT_POSTFIELDS, body.c_str());
  set(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(h.get(), CURLOPT_USERAGENT, postagent);
  set(h.get(), CURLOPT_HTTPHEADER, headers.get());
  set(h.get(), CURLOPT_FOLLOWLOCATION, 0L);

  outcome out = perform(h.get(), st, errorbuffer);
  result.status = out.status;
  if (!out.transferred) {
    result.error = std::move(out.error);
    return result;
  }
  result.body = cp_.decode(out.body);
  // A redirect is no answer to a form: it is not followed, and the caller's retry runs.
  if (out.status < 200 || out.status > 299) {
    result.error = "HTTP status " + std::to_string(out.status);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace quorvin
