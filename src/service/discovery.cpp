/*
 * Finds the service node for the session. discover shows the connecting text on the login window's
 * status line and fetches the netcheck path from the configured discovery host. Only if that
 * answer is empty does it try the fallback host, and it hands the first non-empty answer to
 * parsediscovery. parsediscovery splits the answer on "|" into five fields and splits some of them
 * again on "-", "(" and ")". It overwrites the session's address, version, update, route and host
 * fields, and which host answered decides whether field 2 becomes the service host or the backup
 * host.
 */
#include "service/discovery.h"

#include <string>

#include "session/sessionstate.h"
#include "service/endpoints.h"
#include "support/config.h"
#include "support/http.h"
#include "support/strings.h"
#include "support/texts.h"
#include "support/view.h"

namespace quorvin {

namespace {

constexpr textpair connectingtext{"Connecting to server, please wait......",
                                  "请稍候，正在向主节点获取连接信息......"};
constexpr textpair noanswertext{
    "network quality is poor, please try connecting again or try again later",
    "服务器繁忙或此时网络质量差，请重新尝试连接或稍后再试"};

constexpr ctl statusline{"Tfrmlogin", "Label3"};
constexpr rgb red{255, 0, 0};

// Splits into a fixed five-slot array through the strings helper, so callers can index 0 to 4
// without checking a count; where missing or extra pieces land is split5's rule.
slotarray<5> splitat(std::string_view text, std::string_view sep) {
  slotarray<5> parts;
  strings(std::string(text)).split5(parts, sep);
  return parts;
}

std::string discoveryurl(const hostport& host) {
  // Builds plain http with host:port from joined(), then the netcheck path; language mode 0
  // selects the plain path.
  return "http://" + host.joined() + endpointpath(endpointid::netcheck, 0);
}

}  // namespace

void parsediscovery(TSessionState& s, std::string_view answer, discoverysource from,
                    const buildconfig& cfg) {
  const slotarray<5> fields = splitat(answer, "|");

  // Field 0 holds two addresses joined by "-": the user's peer IP first, the direct IP second.
  const slotarray<5> addresses = splitat(fields[0], "-");
  s.userpeerip = addresses[0];
  s.directip = addresses[1];

  const slotarray<5> version = splitat(fields[1], "-");
  s.latestversion = version[0];
  s.updatemode = version[1];

  // The download address may come wrapped in parentheses; text after ")" is dropped.
  const slotarray<5> opened = splitat(fields[3], "(");
  s.updateurl = splitat(opened[0], ")")[0];

  s.routemode = fields[4];

  // A primary answer names the service host in field 2 and keeps the configured fallback as
  // backup. A fallback answer swaps them, so the fallback node serves and field 2 becomes the
  // backup.
  if (from == discoverysource::primary) {
    s.servicehost = fields[2];
    s.backuphost = cfg.fallback.joined();
  } else {
    s.servicehost = cfg.fallback.joined();
    s.backuphost = fields[2];
  }
}

bool discover(TSessionState& s, const buildconfig& cfg, const httpclient& http, view& v) {
  v.setvisible(statusline, true);
  v.setcolor(statusline, red);
  v.settext(statusline, pick(s.langmode, connectingtext));
  // Repaints now so the status text is visible before the fetches below, which return only once
  // they have their answer.
  v.repaint(statusline.form);

  const std::string primary = http.fetchurl(discoveryurl(cfg.discovery));
  // An empty body counts as no answer; any non-empty body is accepted and parsed.
  if (!primary.empty()) {
    parsediscovery(s, primary, discoverysource::primary, cfg);
    return true;
  }
  const std::string fallback = http.fetchurl(discoveryurl(cfg.fallback));
  if (!fallback.empty()) {
    parsediscovery(s, fallback, discoverysource::fallback, cfg);
    return true;
  }

  // The status line is hidden only here; on success it stays visible with the connecting text.
  v.messagebox(statusline.form, pick(s.langmode, noanswertext), pick(s.langmode, apptitle),
               msgicon::none, msgbuttons::ok);
  v.setvisible(statusline, false);
  return false;
}

}  // namespace quorvin
