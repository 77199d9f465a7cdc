#pragma once

// A main window's line controls on the recording view in virtual time: the catalogue,
// the rows, and helpers to schedule what a user does at a given moment.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backends/sim/simpinger.h"
#include "common/appfixture.h"
#include "lines/catalogue.h"
#include "lines/linelist.h"
#include "service/digests.h"
#include "session/windows.h"

namespace quorvin::testing {

inline constexpr ctl areabox{"Tfrmmain", "AreaTxt2"};
inline constexpr ctl linebox{"Tfrmmain", "IPAddrTxt"};
inline constexpr ctl searchbox{"Tfrmmain", "linenametxt"};
inline constexpr ctl vt1{"Tfrmmain", "vt1"};

// Work kept until the test runs it, as a pool whose threads are all busy.
class heldexecutor : public executor {
 public:
  void run(std::function<void()> work) override { held.push_back(std::move(work)); }
  // Runs the first `n` held pieces of work (all by default).
  void release(std::size_t n = static_cast<std::size_t>(-1)) {
    while (n-- > 0 && !held.empty()) {
      auto work = std::move(held.front());
      held.pop_front();
      work();
    }
  }
  std::deque<std::function<void()>> held;
};

// Runs work at once and counts the runs.
class countingexecutor : public executor {
 public:
  explicit countingexecutor(int& runs) : runs_(runs) {}
  void run(std::function<void()> work) override {
    ++runs_;
    work();
  }

 private:
  int& runs_;
};

// A catalogue line as the service writes it, the address encoded.
inline std::string catalogueline(const buildconfig& cfg, const std::string& name,
                                 const std::string& address, const std::string& rest) {
  return name + "=" + layeredencode(address, cfg.layerscheme2) + "," + rest + "\r\n";
}

class linesworld : public appworld {
 public:
  linesworld() : rows(v, vt1), catalogue(ctx, rows) {
    s.loginok = true;
    v.settext({"Tfrmmain", "btn_speed"}, "批量测速");
  }

  // Loads catalogue text and shows it as the first show does.
  void load(const std::string& text) {
    loadlines(s, text);
    catalogue.restoreselection();
    catalogue.fillselectedarea();
  }

  // The simulated network of seed text, answering on this world's clock.
  void network(const std::string& hosts) {
    machine.echo = std::make_unique<simpinger>(parsesimnetwork(hosts, "test"), loop);
  }

  // Runs `act` once when the clock reaches `ms` from now.
  void at(int ms, std::function<void()> act) {
    auto t = loop.maketimer();
    auto* raw = t.get();
    t->setinterval(ms);
    t->ontick([raw, act = std::move(act)] {
      raw->stop();
      act();
    });
    t->start();
    timers.push_back(std::move(t));
  }

  // The shown rows' cells by name: {name, delay, rate, l2tp}.
  std::vector<std::string> row(const std::string& name) const {
    for (const auto& r : v.rows(vt1)) {
      if (!r.cells.empty() && r.cells[0] == name) return r.cells;
    }
    return {};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& r : v.rows(vt1)) out.push_back(r.cells.at(0));
    return out;
  }
  const ps* record(const std::string& name) const {
    for (int i = 0; i < rows.count(); ++i) {
      const ps* p = rows.find(rows.at(i));
      if (p->name == name) return p;
    }
    return nullptr;
  }

  linelist rows;
  linecatalogue catalogue;
  std::vector<std::unique_ptr<looptimer>> timers;
};

}  // namespace quorvin::testing
