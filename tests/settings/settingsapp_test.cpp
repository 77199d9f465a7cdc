// The settings as the whole application uses them: loaded at start, opened from the
// menus, acting on the dialer and the hotkey of the machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/application.h"
#include "app/mainwindow.h"
#include "backends/sim/simadapters.h"
#include "backends/sim/simdialup.h"
#include "backends/sim/simroutetable.h"
#include "common/appfixture.h"
#include "netcfg/networld.h"
#include "settings/settingswindow.h"
#include "standin/standin.h"

namespace quorvin {
namespace {

constexpr ctl AreaTxt2{mainform, "AreaTxt2"};
constexpr ctl IPAddrTxt{mainform, "IPAddrTxt"};
constexpr ctl btn_conn{mainform, "btn_conn"};
constexpr ctl N15{mainform, "N15"};
constexpr ctl N16{mainform, "N16"};

// A back end that offers overseas mode or not, and two lines that come up.
std::string seed(bool overseas) {
  return testing::servicesection(overseas ? "" : "overseas = no\n") + R"(
[account alice]
password = secret1
expires = +30
computers = 2

[area TEST]
first = 10.1.0.1, 99%, 1, 1
second = 10.1.0.2, 99%, 1, 1

[host 10.1.0.2]
dialtime = 1000
dial = up

[routes 全局加速]

[routes 海外]
net = 1.0.1.0/24
)" + testing::adapterseed();
}

// The machine's hotkeys, recording what the client asks of them.
class recordedkeys : public globalhotkeys {
 public:
  explicit recordedkeys(std::vector<std::string>& log) : log_(log) {}
  hotkeygrab grab(int id, hotkeykey key) override {
    std::string name = "?";
    for (const char* n : hotkeynames) {
      if (hotkeynamed(n) == key) name = n;
    }
    log_.push_back("grab " + std::to_string(id) + " " + name);
    return hotkeygrab::registered;
  }
  void release(int id) override { log_.push_back("release " + std::to_string(id)); }
  void onpress(std::function<void(int)>) override {}

 private:
  std::vector<std::string>& log_;
};

class settingsapp : public ::testing::Test {
 protected:
  void store(const std::string& name, const regvalue& value) {
    auto& cu = w.reg.root(regroot::currentuser);
    cu.createkey(settingskey);
    cu.write(settingskey, name, value);
  }
  void start(bool overseas = false) {
    const std::string text = seed(overseas);
    service = std::make_unique<testing::standin>(text);
    service->pointclient(w.cfg);
    const simnetwork net = parsesimnetwork(text, "seed.ini");
    auto dial = std::make_unique<simdialup>(w.loop, net, parsesimdialusers(text, "seed.ini"));
    w.machine.nics = std::make_unique<simadapters>(net.adapters, dial.get());
    w.machine.routes = std::make_unique<simroutetable>(net.adapters);
    w.machine.dial = std::move(dial);
    w.machine.keys = std::make_unique<recordedkeys>(keys);
    for (ctl g : {setctl::sGroupBox1, setctl::sGroupBox2}) w.v.add(g);
    app =
        std::make_unique<application>(w.cfg, w.reg, w.v, w.loop, w.machine,
                                      w.dir.path().string() + "/", (w.dir.path() / "key").string());
    w.answerlogin("alice", "secret1");
    ASSERT_TRUE(app->start());
    w.loop.advance(1000);  // the show work
  }
  TSessionState& s() { return app->session(); }
  int settingsshown() {
    int n = 0;
    for (const auto& f : w.v.shown()) n += f == settingsform;
    return n;
  }

  testing::appworld w;
  std::vector<std::string> keys;
  std::unique_ptr<testing::standin> service;
  std::unique_ptr<application> app;
};

TEST_F(settingsapp, AStoredAutomaticChangeActsThoughItsGroupIsHidden) {
  store("aclcheck", std::uint32_t{1});
  store("acltime", std::string("60"));
  start();
  ASSERT_EQ(s().routemode, "1");
  EXPECT_EQ(s().aclcheck, "2");  // loaded at start, before any opening
  EXPECT_EQ(s().acltime, "60");

  bool hidden = false;
  w.v.onmodal(settingsform, [&] {
    hidden = !w.v.visible(setctl::sGroupBox1) && !w.v.visible(setctl::sGroupBox2);
  });
  w.v.fire(N15, uievent::click);
  EXPECT_TRUE(hidden);

  w.v.settext(AreaTxt2, "TEST");
  w.v.settext(IPAddrTxt, "first");
  w.v.fire(btn_conn, uievent::click);
  w.loop.advance(2000);
  ASSERT_TRUE(s().vpnconnected);
  // The change comes (60 + 10) seconds after the connect and moves along the list.
  w.loop.advance(65000);
  EXPECT_FALSE(s().changecursor.valid());
  w.loop.advance(10000);
  EXPECT_TRUE(s().changecursor.valid());
}

TEST_F(settingsapp, EachMenuItemOpensANewWindowThatLoadsAgain) {
  start();
  EXPECT_EQ(settingsshown(), 0);  // the window made at start is never shown
  std::vector<bool> automatic;
  w.v.onmodal(settingsform, [&] { automatic.push_back(w.v.checked(setctl::aclcheck)); });
  w.v.fire(N15, uievent::click);
  store("aclcheck", std::uint32_t{1});  // changed behind the client's back
  w.v.fire(N16, uievent::click);
  EXPECT_EQ(settingsshown(), 2);
  EXPECT_EQ(automatic, (std::vector<bool>{false, true}));
  EXPECT_EQ(s().aclcheck, "2");  // the second opening loaded it
  // A closed window's confirm calls nobody: nothing is stored by it.
  w.v.fire(setctl::sButton1, uievent::click);
  EXPECT_FALSE(w.reg.root(regroot::currentuser).read(settingskey, "redialtime").has_value());
}

TEST_F(settingsapp, TheStoredHotkeyIsHeldAtStartAndGivenUpFromTheWindow) {
  store("shortcutkeycheck", std::uint32_t{1});
  store("shortcutname", std::string("F7"));
  start();
  EXPECT_EQ(keys, (std::vector<std::string>{"grab 1 F7"}));
  EXPECT_EQ(s().hotkeyid, 1);
  keys.clear();
  w.v.onmodal(settingsform, [&] {
    w.v.setchecked(setctl::shortcutkeycheck, false);
    w.v.fire(setctl::sButton1, uievent::click);
  });
  w.v.fire(N15, uievent::click);
  // The opening loads and holds it once more; the confirm gives it up.
  EXPECT_EQ(keys, (std::vector<std::string>{"grab 1 F7", "release 1"}));
  EXPECT_EQ(s().shortcutkeycheck, "1");
}

TEST_F(settingsapp, TheWindowsDnsChoiceReachesTheLocalAdapter) {
  start(true);  // global mode anchors the DNS operations on the local gateway
  w.v.onmodal(settingsform, [&] {
    w.v.setchecked(setctl::sRadioButton1, false);
    w.v.setchecked(setctl::sRadioButton4, true);
    w.v.fire(setctl::sButton1, uievent::click);
  });
  w.v.fire(N15, uievent::click);
  const auto v = w.reg.root(regroot::localmachine)
                     .read(std::string(tcpipinterfaces) + testing::wiredid, "NameServer");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(std::get<std::string>(*v), "208.67.222.222,208.67.220.220");
}

}  // namespace
}  // namespace quorvin
