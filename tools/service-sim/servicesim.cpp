/*
 * Simulates the web service on two HTTP ports, a primary and a fallback, that share one route
 * table, page set and servicestate. Each request goes through serve to get or post. These look up
 * the path in the static pages first (GET only) and then in the endpoint routes. They then hand
 * the parsed fields to servicestate and encode its text in the build's legacy code page. Every
 * request is logged under a mutex because the two ports answer on their own threads. start opens
 * primary then fallback and closes both if either fails. stop and the destructor close both.
 */
#include "service-sim/servicesim.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "service-sim/formfields.h"
#include "service-sim/servicestate.h"
#include "service-sim/webpages.h"
#include "service/endpoints.h"
#include "support/codepage.h"

namespace quorvin {

namespace {

// Bodies larger than this are refused by the server before any handler runs.
constexpr std::size_t maxformbytes = 64 * 1024;

bool iswildcard(const std::string& host) {
  return host.empty() || host == "0.0.0.0" || host == "::";
}

std::string hostpart(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

// "/x?a=1&b=2" gives "a=1&b=2", and a target without '?' gives an empty query.
std::string querypart(const std::string& target) {
  const auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

}  // namespace

// One listening port with its server and serving thread.
struct servingport {
  explicit servingport(const char* r) : role(r) {}
  const char* role;
  int port = 0;
  httplib::Server server;
  std::thread thread;
  std::atomic_bool ended{false};
};

struct servicesim::impl {
  // Members are built in declaration order. So legacy and pages read c and seed before state moves
  // them, and options is set before state reads options.now.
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
  servingport primary{"primary"};
  servingport fallback{"fallback"};
  std::mutex logmutex;

  // Field 2 of the discovery answer on either port: the primary node, so that the
  // fallback answer's field names the other node.
  std::string primarynode(const httplib::Request& req) const {
    const std::string host = iswildcard(options.listen) ? req.local_addr : options.listen;
    return hostpart(host) + ":" + std::to_string(primary.port);
  }

  void answer(httplib::Response& res, const std::string& text) const {
    // Endpoint text is encoded in the legacy code page and the charset names it. Static pages, by
    // contrast, go out as UTF-8 unchanged.
    res.set_content(legacy.encode(text), "text/html; charset=" + legacy.name());
  }

  void get(const httplib::Request& req, httplib::Response& res) {
    // Pages are checked first, so a page at an endpoint's path hides that endpoint from GET.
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
      // A known path whose endpoint takes no GET gets 405, while an unknown path gets 404.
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
    // With no log callback, nothing is parsed.
    if (!options.log) return;
    const formfields fields =
        formfields::parse(req.method == "POST" ? req.body : querypart(req.target), legacy);
    // The first non-empty of UserID, username and viewuser is logged.
    std::string user = fields.get("UserID");
    if (user.empty()) user = fields.get("username");
    if (user.empty()) user = fields.get("viewuser");
    std::string line = std::string(p.role) + " " + req.remote_addr + " " + req.method + " " +
                       req.path + (user.empty() ? "" : " user=" + user) + " -> " +
                       std::to_string(res.status);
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
    s.set_payload_max_length(maxformbytes);
    // Every path is routed here, and get and post decide between 404 and 405 themselves.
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
      // The partly built response is discarded so that no half answer goes out with the 500.
      res = httplib::Response();
      res.status = 500;
    }
    // httplib leaves status at -1 until it sends. Setting 200 here lets the log line show the real
    // status.
    if (res.status == -1) res.status = 200;
    logrequest(p, req, res);
  }

  void open(servingport& p, int port) {
    setup(p);
    // Port 0 lets the system pick one and reports it, or -1 on failure. A fixed port is kept only
    // if binding succeeds, otherwise it becomes -1.
    p.port = port == 0 ? p.server.bind_to_any_port(options.listen)
                       : (p.server.bind_to_port(options.listen, port) ? port : -1);
    if (p.port <= 0) {
      throw std::runtime_error("cannot listen on " + hostpart(options.listen) + ":" +
                               std::to_string(port) + " for the " + p.role + " node");
    }
    // The thread holds p by reference. This holds up because p lives in impl and close joins the
    // thread before impl goes.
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
    // A port never opened, or already closed, has no joinable thread. This makes stop safe to call
    // twice, as after a failed start and again in the destructor.
    if (!p.thread.joinable()) return;
    p.server.stop();
    p.thread.join();
  }
};

servicesim::servicesim(buildconfig cfg, serviceseed seed, servicesimoptions options)
    : impl_(std::make_unique<impl>(std::move(cfg), std::move(seed), std::move(options))) {}

servicesim::~servicesim() {
  // Joins both serving threads before impl and the state they use are destroyed.
  stop();
}

void servicesim::start() {
  try {
    impl_->open(impl_->primary, impl_->options.primaryport);
    impl_->open(impl_->fallback, impl_->options.fallbackport);
  } catch (...) {
    // A fallback that fails still leaves the primary serving, so both are closed before the error
    // goes on.
    stop();
    throw;
  }
}

void servicesim::stop() {
  impl::close(impl_->primary);
  impl::close(impl_->fallback);
}

int servicesim::primaryport() const {
  // This is 0 before start, and the port actually bound once start has succeeded.
  return impl_->primary.port;
}
int servicesim::fallbackport() const {
  return impl_->fallback.port;
}
servicestate& servicesim::state() {
  return impl_->state;
}

}  // namespace quorvin
