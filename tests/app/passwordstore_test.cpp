#include "app/passwordstore.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/languages.h"
#include "app/loginwindow.h"
#include "common/appfixture.h"

namespace quorvin {
namespace {

using testing::appworld;

// A keyring as the seam sees one: it answers or it does not. What it keeps outlives the
// store object, as a desktop's keyring outlives a run.
struct ringstate {
  bool answers = true;
  std::optional<std::string> kept;
};
class fakering : public passwordstore {
 public:
  explicit fakering(std::shared_ptr<ringstate> s) : s_(std::move(s)) {}
  std::optional<std::string> read() override {
    check();
    return s_->kept;
  }
  void write(const std::string& password) override {
    check();
    s_->kept = password;
  }
  void forget() override {
    check();
    s_->kept.reset();
  }

 private:
  void check() const {
    if (!s_->answers) throw passwordstoreunavailable("no keyring");
  }
  std::shared_ptr<ringstate> s_;
};

class passwordstoretest : public ::testing::Test {
 protected:
  std::string keyfile() const { return (w.dir.path() / "password.key").string(); }
  keyfilestore file() { return keyfilestore(w.reg, keyfile()); }
  choosepasswordstore chosen() {
    return choosepasswordstore(std::make_unique<fakering>(ring),
                               std::make_unique<keyfilestore>(w.reg, keyfile()));
  }
  std::optional<regvalue> storedvalue() {
    auto& cu = w.reg.root(regroot::currentuser);
    return cu.keyexists(settingskey) ? cu.read(settingskey, "password") : std::nullopt;
  }

  appworld w;
  std::shared_ptr<ringstate> ring = std::make_shared<ringstate>();
};

TEST_F(passwordstoretest, thekeyfilestorekeepsthepasswordsealedandforgetsit) {
  EXPECT_EQ(file().read(), std::nullopt);  // no key, no value
  file().write("quorvin pass");
  ASSERT_TRUE(storedvalue());
  EXPECT_EQ(std::get<std::string>(*storedvalue()).find("quorvin"), std::string::npos);
  EXPECT_EQ(file().read(), "quorvin pass");
  file().forget();
  EXPECT_FALSE(storedvalue());
  EXPECT_EQ(file().read(), std::nullopt);
  // A value written in plain text by an earlier version is the password itself.
  w.reg.root(regroot::currentuser).write(settingskey, "password", std::string("plain old"));
  EXPECT_EQ(file().read(), "plain old");
  w.reg.root(regroot::currentuser).write(settingskey, "password", std::uint32_t{7});
  EXPECT_THROW(file().read(), registryerror);
}

TEST_F(passwordstoretest, thechoiceuseswhatanswersandkeepsthelatestinoneplace) {
  struct caseof {
    const char* what;
    bool answers;
    std::optional<std::string> inring;
    std::optional<std::string> infile;
    std::optional<std::string> reads;
    std::optional<std::string> ringafter;
    std::optional<std::string> fileafter;
  };
  const caseof table[] = {
      {"keyring only", true, "ring", {}, "ring", "ring", {}},
      {"key file moves into the keyring", true, {}, "file", "file", "file", {}},
      {"the key file is the later one", true, "ring", "file", "file", "file", {}},
      {"keyring gone: nothing stale", false, "ring", {}, {}, "ring", {}},
      {"keyring gone: the key file", false, "ring", "file", "file", "ring", "file"},
      {"nothing anywhere", true, {}, {}, {}, {}, {}},
  };
  for (const auto& c : table) {
    ring->answers = true;
    ring->kept = c.inring;
    file().forget();
    if (c.infile) file().write(*c.infile);
    ring->answers = c.answers;
    EXPECT_EQ(chosen().read(), c.reads) << c.what;
    EXPECT_EQ(ring->kept, c.ringafter) << c.what;
    EXPECT_EQ(file().read(), c.fileafter) << c.what;
  }
}

TEST_F(passwordstoretest, awritegoestothekeyringwhenitanswerselsetothekeyfile) {
  file().write("older");
  chosen().write("newer");
  EXPECT_EQ(ring->kept, "newer");
  EXPECT_FALSE(storedvalue()) << "an older password stayed in the key file";
  ring->answers = false;
  chosen().write("while away");
  EXPECT_EQ(file().read(), "while away");
  ring->answers = true;
  EXPECT_EQ(chosen().read(), "while away");
  EXPECT_EQ(ring->kept, "while away");
  chosen().forget();
  EXPECT_EQ(ring->kept, std::nullopt);
  EXPECT_FALSE(storedvalue());
}

TEST_F(passwordstoretest, theloginwindowfillsthepasswordfromwhereitiskept) {
  languages lang(w.ctx);
  w.v.setitems({loginform, "lang"}, {"简体中文", "English", "繁体中文"});
  {
    loginwindow first(w.ctx, lang, std::make_unique<choosepasswordstore>(chosen()));
    w.v.settext({loginform, "edt_user"}, "demo");
    w.v.settext({loginform, "edt_pass"}, "secret pass");
    w.v.setchecked({loginform, "chkpass"}, true);
    first.storechoices();
  }
  EXPECT_EQ(ring->kept, "secret pass");
  EXPECT_FALSE(storedvalue());
  for (bool answers : {true, false}) {
    ring->answers = answers;
    w.v.settext({loginform, "edt_user"}, "");
    w.v.settext({loginform, "edt_pass"}, "stale");
    loginwindow next(w.ctx, lang, std::make_unique<choosepasswordstore>(chosen()));
    next.FormCreate();
    EXPECT_EQ(w.v.text({loginform, "edt_user"}), "demo");
    EXPECT_EQ(w.v.text({loginform, "edt_pass"}), answers ? "secret pass" : "") << answers;
  }
}

}  // namespace
}  // namespace quorvin
