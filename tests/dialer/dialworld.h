#pragma once

// The dial-up side on virtual time: the stand-in service on loopback, the simulated
// dial-up layer (seen through a probe that records the calls made on it) and the
// dialer bound to a recording view.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/sim/simdialup.h"
#include "common/appfixture.h"
#include "dialer/connectflow.h"
#include "dialer/dialer.h"
#include "dialer/disconnects.h"
#include "dialer/linkmonitor.h"
#include "lines/catalogue.h"
#include "service/digests.h"
#include "standin/standin.h"

namespace quorvin::testing {

// Forwards to the simulated layer and keeps a log of the calls, with the user name
// (never the password) of credentials and the tick of each dial. A test may force the
// result of a call or act just before one.
class probedialup : public dialup {
 public:
  probedialup(eventloop& loop, std::unique_ptr<simdialup> sim)
      : loop_(loop), sim_(std::move(sim)) {}

  simdialup& sim() { return *sim_; }
  mutable std::vector<std::string> calls;
  std::vector<std::string> dialnames;  // user names handed to PutDialProps
  std::vector<std::string> dialpasswords;
  std::vector<std::int64_t> dialticks;  // loop ticks of ConnectEx
  std::map<std::string, int> forced;    // call name -> result
  std::optional<int> forcedstate;       // what ConnectState reads
  std::function<void()> beforegetdialparams;
  std::string absentreason;  // what unavailable() says

  int PutAllEntryProps(const std::string& entry, const rasentry& props) override {
    calls.push_back("PutAllEntryProps");
    if (auto f = force("PutAllEntryProps")) return *f;
    return sim_->PutAllEntryProps(entry, props);
  }
  int PutDialProps(const std::string& entry, const dialparams& credentials) override {
    calls.push_back("PutDialProps");
    dialnames.push_back(credentials.UserName);
    dialpasswords.push_back(credentials.Password);
    if (auto f = force("PutDialProps")) return *f;
    return sim_->PutDialProps(entry, credentials);
  }
  int GetDialParams(const std::string& entry, dialparams& out) override {
    calls.push_back("GetDialParams");
    if (beforegetdialparams) beforegetdialparams();
    return sim_->GetDialParams(entry, out);
  }
  int ConnectEx(const std::string& entry, const dialparams& credentials,
                std::uint64_t& handle) override {
    calls.push_back("ConnectEx");
    dialticks.push_back(loop_.tickms());
    return sim_->ConnectEx(entry, credentials, handle);
  }
  int ConnectState() const override { return forcedstate ? *forcedstate : sim_->ConnectState(); }
  std::string StatusStr() const override { return sim_->StatusStr(); }
  void CurrentStatusEx(std::uint64_t handle) override {
    calls.push_back("CurrentStatusEx");
    sim_->CurrentStatusEx(handle);
  }
  void DisconnectEx(std::uint64_t handle, int waitms) override {
    calls.push_back("DisconnectEx");
    sim_->DisconnectEx(handle, waitms);
  }
  int ValidateName(const std::string& entry) const override {
    calls.push_back("ValidateName");
    return sim_->ValidateName(entry);
  }
  std::optional<activeconnection> GetConnection() const override {
    calls.push_back("GetConnection");
    return sim_->GetConnection();
  }
  int DeletePhonebook(const std::string& entry) override {
    calls.push_back("DeletePhonebook");
    return sim_->DeletePhonebook(entry);
  }
  int GetProtocolEx(std::uint64_t handle, std::string& ip) const override {
    return sim_->GetProtocolEx(handle, ip);
  }
  int GetEntryProperties(const std::string& entry, std::string& phone) const override {
    return sim_->GetEntryProperties(entry, phone);
  }
  void setperfconnection(std::uint64_t handle) override { sim_->setperfconnection(handle); }
  void GetPerfStats() override { sim_->GetPerfStats(); }
  trafficcounters perfstats() const override { return sim_->perfstats(); }
  void ResetPerfStats() override {
    calls.push_back("ResetPerfStats");
    sim_->ResetPerfStats();
  }
  void preparestore(registrystore& store) override { sim_->preparestore(store); }
  std::string unavailable() const override { return absentreason; }

  int count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
  }

 private:
  std::optional<int> force(const std::string& call) const {
    auto it = forced.find(call);
    return it == forced.end() ? std::nullopt : std::optional<int>(it->second);
  }
  eventloop& loop_;
  std::unique_ptr<simdialup> sim_;
};

// Lines of every kind and the simulated outcome of each; "TEST" areas hold them.
// Names, line types and addresses:
//   direct 10.1.0.1 type 1; prefixed 10.1.0.5 type 5; checked 10.1.0.2 type 2;
//   checked8 10.1.0.8 type 8; untyped 10.1.0.9 type empty; fail691 10.2.0.1;
//   fail720 10.2.0.2; fail602 10.2.0.6; fail800 10.2.0.8; hanging 10.2.0.3;
//   dropping 10.2.0.4 (after 30 s). The failing, hanging and dropping lines are type 1.
inline std::string dialseed(const std::string& serviceextra =
                                "linecheck = handout\n"
                                "linecheck.8 = nameonly\n") {
  return servicesection(serviceextra) + R"(
[account alice]
password = secret1
expires = +30
computers = 2

[account quiet]
password = quiet1
expires = +30
linecheck = none

[area TEST]
direct = 10.1.0.1, 99%, 1, 1
prefixed = 10.1.0.5, 99%, 1, 5
checked = 10.1.0.2, 99%, 1, 2
checked8 = 10.1.0.8, 99%, 1, 8
untyped = 10.1.0.9, 99%, 1,
fail691 = 10.2.0.1, 50%, 1, 1
fail720 = 10.2.0.2, 50%, 1, 1
fail602 = 10.2.0.6, 50%, 1, 1
fail800 = 10.2.0.8, 50%, 1, 1
hanging = 10.2.0.3, 50%, 1, 1
dropping = 10.2.0.4, 50%, 1, 1
empty =

[host 10.1.0.1]
dialtime = 1500
dial = up

[host 10.2.0.1]
dialtime = 3000
dial = fail 691

[host 10.2.0.2]
dialtime = 3000
dial = fail 720

[host 10.2.0.6]
dialtime = 3000
dial = fail 602

[host 10.2.0.8]
dialtime = 3000
dial = fail 800

[host 10.2.0.3]
dial = hang

[host 10.2.0.4]
dialtime = 1500
dial = drop 30
)";
}

// The dial-up side of a signed-in user on virtual time.
class dialworld {
 public:
  // Without `raskey` the machine lacks the RAS manager's parameters key.
  explicit dialworld(const std::string& seed = dialseed(), bool raskey = true) : service(seed) {
    auto sim = std::make_unique<simdialup>(w.loop, parsesimnetwork(seed, "seed.ini"),
                                           parsesimdialusers(seed, "seed.ini"));
    auto p = std::make_unique<probedialup>(w.loop, std::move(sim));
    probe = p.get();
    w.machine.dial = std::move(p);
    if (raskey) probe->preparestore(w.reg.root(regroot::localmachine));
    d = std::make_unique<dialer>(w.ctx);
    d->setlinecontrols(true);  // as the window starts: idle, disconnect off
    w.v.setchecked(dialctl::rb_pptp, true);
    w.v.setitems(dialctl::routetype, {"全局加速"});
    w.v.setselected(dialctl::routetype, 0);
    signin("alice", "secret1");
  }

  // What a login leaves behind: the account, the keys, the node and the catalogue.
  void signin(const std::string& user, const std::string& password) {
    w.s.username = user;
    w.s.password = password;
    w.s.servicehost = service.primary();
    makeloginkeys(w.s, user, password, w.cfg);
    makechainkeys(w.s, w.cfg);
    loadlines(w.s, fetchlines(w.ctx, lineskind::login, user));
  }

  void pick(const std::string& line, const std::string& area = "TEST") {
    w.v.settext(dialctl::AreaTxt2, area);
    w.v.settext(dialctl::IPAddrTxt, line);
  }

  // Picks a line and presses the connect button.
  void connect(const std::string& line) {
    pick(line);
    w.v.fire(dialctl::btn_conn, uievent::click);
  }

  std::string text(ctl c) const { return w.v.text(c); }
  bool enabled(ctl c) const { return w.v.enabled(c); }
  dialertimers& timers() { return d->timers(); }

  // The line, area, mode, protocol and test controls all on and the disconnect off,
  // or the other way round.
  ::testing::AssertionResult controlsare(bool idle) const {
    using namespace dialctl;
    for (ctl c : {IPAddrTxt, AreaTxt2, routetype, btn_conn, rb_pptp, rb_lp2p, cesu, btn_speed, vt1,
                  linenametxt, linenamesearch}) {
      if (w.v.enabled(c) != idle) {
        return ::testing::AssertionFailure() << c.name << (idle ? " is off" : " is on");
      }
    }
    if (w.v.enabled(btn_disconn) == idle) {
      return ::testing::AssertionFailure() << "btn_disconn is " << (idle ? "on" : "off");
    }
    return ::testing::AssertionSuccess();
  }

  appworld w;
  standin service;
  probedialup* probe = nullptr;
  std::unique_ptr<dialer> d;
};

}  // namespace quorvin::testing
