#include "standin/servicesim.h"

#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "service/endpoints.h"
#include "standin/formfields.h"
#include "standin/servicestate.h"
#include "standin/webpages.h"
#include "support/codepage.h"

namespace quorvin {

namespace {

// Time for the whole answer to go out once a request is served.
constexpr std::chrono::milliseconds answertime{10000};

bool iswildcard(const std::string& host) {
  return host.empty() || host == "0.0.0.0" || host == "::";
}

std::string hostpart(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

std::string querypart(const std::string& target) {
  const auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Control characters as escapes ("\\" for the backslash itself), so that one request
// stays one log line whatever its path or user name holds.
std::string escapecontrols(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  static constexpr std::pair<unsigned char, std::string_view> shortforms[] = {
      {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (const auto* s = std::find_if(std::begin(shortforms), std::end(shortforms),
                                     [c](const auto& f) { return f.first == c; });
        s != std::end(shortforms)) {
      out += s->second;
    } else if (c < 0x20 || c == 0x7f) {
      out += {'\\', 'x', hex[c >> 4], hex[c & 15]};
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // C1 controls (U+0080 to U+009F) in UTF-8.
      out += {'\\', 'u', '0', '0', hex[next >> 4], hex[next & 15]};
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string peerof(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  char host[NI_MAXHOST] = "?";
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    ::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST);
  }
  return host;
}

// A request the front has collected whole; the answer goes to the connection within
// `answertime`.
class collectedstream : public httplib::Stream {
 public:
  collectedstream(int fd, std::string request)
      : fd_(fd),
        request_(std::move(request)),
        deadline_(std::chrono::steady_clock::now() + answertime) {}

  bool is_readable() const override { return read_ < request_.size(); }
  bool is_writable() const override { return waitwritable(); }

  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, request_.size() - read_);
    std::copy_n(request_.data() + read_, n, ptr);
    read_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return -1;
      } else if (!waitwritable()) {
        return -1;
      }
    }
    return static_cast<ssize_t>(sent);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  bool waitwritable() const {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) > 0 && (p.revents & POLLOUT) != 0;
  }

  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    char host[NI_MAXHOST] = "";
    char serv[NI_MAXSERV] = "0";
    if (get(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      ::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV);
    }
    ip = host;
    port = std::atoi(serv);
  }

  int fd_;
  std::string request_;
  std::size_t read_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

// Runs each accepted socket's hand-over at once on the listening thread.
class handover : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// The library's server with its connections read by a requestfront: its own reading has
// only a time-out per read, no bound on the head's lines and none on a chunked body, and
// each connection holds one of a few workers while it sends.
class boundedserver : public httplib::Server {
 public:
  boundedserver(const requestlimits& limits, requestfront::refusedfn refused)
      : front_(
            limits, [this](int fd, std::string request) { serve(fd, std::move(request)); },
            std::move(refused)) {
    // Accepting only hands the socket over, which the accepting thread does itself.
    new_task_queue = [] { return new handover; };
  }
  // After stop(): ends the connections still sending and waits for the workers.
  void stopfront() { front_.stop(); }

  // The library listens with a backlog of 5: the rest of a burst of connections waits
  // for the clients' SYN retries, a second and more. Listening again widens it.
  void widenbacklog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    front_.take(sock);
    return true;
  }

  void serve(int fd, std::string request) {
    collectedstream stream(fd, std::move(request));
    bool closed = true;
    process_request(stream, true, closed, nullptr);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  requestfront front_;
};

}  // namespace

// One listening port with its server and serving thread.
struct servingport {
  servingport(const char* r, const requestlimits& limits, requestfront::refusedfn refused)
      : role(r), server(limits, std::move(refused)) {}
  const char* role;
  int port = 0;
  boundedserver server;
  std::thread thread;
  std::atomic_bool ended{false};
};

struct servicesim::impl {
  impl(buildconfig c, serviceseed seed, servicesimoptions o)
      : legacy(c.codepage),
        pages(webpages(c, seed)),
        options(std::move(o)),
        state(std::move(c), std::move(seed), options.now) {
    for (const auto& e : endpointtable) {
      for (const auto& path : endpointpaths(e.id))
        routes[path] = {e.id, langmodeofpath(e.id, path)};
    }
  }

  codepage legacy;
  std::map<std::string, std::string> pages;
  std::map<std::string, std::pair<endpointid, int>> routes;  // path to endpoint and language
  servicesimoptions options;
  servicestate state;
  std::mutex logmutex;
  servingport primary{"primary", options.limits, refusallog("primary")};
  servingport fallback{"fallback", options.limits, refusallog("fallback")};

  requestfront::refusedfn refusallog(const char* role) {
    return [this, role](int fd, int status, const std::string& why) {
      if (!options.log) return;
      const std::string line = escapecontrols(std::string(role) + " " + peerof(fd) + " -> " +
                                              std::to_string(status) + " (" + why + ")");
      std::lock_guard lock(logmutex);
      options.log(line);
    };
  }

  // Field 2 of the discovery answer on either port: the primary node, so that the
  // fallback answer's field names the other node.
  std::string primarynode(const httplib::Request& req) const {
    const std::string host = iswildcard(options.listen) ? req.local_addr : options.listen;
    return hostpart(host) + ":" + std::to_string(primary.port);
  }

  void answer(httplib::Response& res, const std::string& text) const {
    res.set_content(legacy.encode(text), "text/html; charset=" + legacy.name());
  }

  void get(const httplib::Request& req, httplib::Response& res) {
    if (auto page = pages.find(req.path); page != pages.end()) {
      res.set_content(page->second, "text/html; charset=utf-8");
      return;
    }
    const auto route = routes.find(req.path);
    if (route == routes.end()) {
      res.status = 404;
      return;
    }
    const formfields query = formfields::parse(querypart(req.target), legacy);
    switch (route->second.first) {
      case endpointid::netcheck:
        return answer(res, state.discovery(req.remote_addr, primarynode(req)));
      case endpointid::vpnlist:
      case endpointid::flushvpnlist:
        return answer(res, state.catalogue(query.get("viewstr"), query.get("viewuser")));
      case endpointid::routelist:
        return answer(res, state.routelist());
      default:
        res.status = 405;
    }
  }

  void post(const httplib::Request& req, httplib::Response& res) {
    const auto route = routes.find(req.path);
    if (route == routes.end()) {
      res.status = 404;
      return;
    }
    const formfields form = formfields::parse(req.body, legacy);
    const int lang = route->second.second;
    switch (route->second.first) {
      case endpointid::usercheck:
        return answer(res, state.login(form, lang));
      case endpointid::ipcheck:
      case endpointid::ipcheckzelta7:
        return answer(res, state.linecheck(form));
      case endpointid::statuscheck:
        return answer(res, state.statusreport(form));
      case endpointid::datecheck:
        return answer(res, state.datecheck(form, lang));
      case endpointid::usernewsave:
        return answer(res, state.registration(form));
      case endpointid::reckonnewsave:
        return answer(res, state.recharge(form));
      case endpointid::mypasssave:
        return answer(res, state.passwordchange(form));
      default:
        res.status = 405;
    }
  }

  // Path and user name only: queries hold the catalogue key and bodies hold passwords.
  void logrequest(const servingport& p, const httplib::Request& req, const httplib::Response& res) {
    if (!options.log) return;
    const formfields fields =
        formfields::parse(req.method == "POST" ? req.body : querypart(req.target), legacy);
    std::string user = fields.get("UserID");
    if (user.empty()) user = fields.get("username");
    if (user.empty()) user = fields.get("viewuser");
    const std::string line = escapecontrols(
        std::string(p.role) + " " + req.remote_addr + " " + req.method + " " + req.path +
        (user.empty() ? "" : " user=" + user) + " -> " + std::to_string(res.status));
    std::lock_guard lock(logmutex);
    options.log(line);
  }

  void setup(servingport& p) {
    httplib::Server& s = p.server;
    s.set_socket_options([](socket_t sock) {
      // A second service on a taken port must fail rather than share it.
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s.Get(".*", [this, &p](const httplib::Request& req, httplib::Response& res) {
      serve(p, req, res, &impl::get);
    });
    s.Post(".*", [this, &p](const httplib::Request& req, httplib::Response& res) {
      serve(p, req, res, &impl::post);
    });
  }

  // Logged before the answer goes out, so a client that has its answer finds the line.
  void serve(const servingport& p, const httplib::Request& req, httplib::Response& res,
             void (impl::*handler)(const httplib::Request&, httplib::Response&)) {
    try {
      (this->*handler)(req, res);
    } catch (const std::exception&) {
      res = httplib::Response();
      res.status = 500;
    }
    if (res.status == -1) res.status = 200;
    logrequest(p, req, res);
  }

  void open(servingport& p, int port) {
    setup(p);
    p.port = port == 0 ? p.server.bind_to_any_port(options.listen)
                       : (p.server.bind_to_port(options.listen, port) ? port : -1);
    if (p.port <= 0) {
      throw std::runtime_error("cannot listen on " + hostpart(options.listen) + ":" +
                               std::to_string(port) + " for the " + p.role + " node");
    }
    p.server.widenbacklog();
    p.thread = std::thread([&p] {
      p.server.listen_after_bind();
      p.ended = true;
    });
    // stop() only takes effect once the server runs, so wait for that here.
    while (!p.server.is_running() && !p.ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (p.ended) {
      p.thread.join();
      throw std::runtime_error("cannot serve on " + hostpart(options.listen) + ":" +
                               std::to_string(p.port));
    }
  }

  static void close(servingport& p) {
    if (p.thread.joinable()) {
      p.server.stop();
      p.thread.join();
    }
    p.server.stopfront();
  }
};

servicesim::servicesim(buildconfig cfg, serviceseed seed, servicesimoptions options)
    : impl_(std::make_unique<impl>(std::move(cfg), std::move(seed), std::move(options))) {}

servicesim::~servicesim() {
  stop();
}

void servicesim::start() {
  try {
    impl_->open(impl_->primary, impl_->options.primaryport);
    impl_->open(impl_->fallback, impl_->options.fallbackport);
  } catch (...) {
    stop();
    throw;
  }
}

void servicesim::stop() {
  impl::close(impl_->primary);
  impl::close(impl_->fallback);
}

int servicesim::primaryport() const {
  return impl_->primary.port;
}
int servicesim::fallbackport() const {
  return impl_->fallback.port;
}
servicestate& servicesim::state() {
  return impl_->state;
}

}  // namespace quorvin
