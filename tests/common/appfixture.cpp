/*
 * Test helpers: reading a whole file, a temporary folder made with mkdtemp and removed on
 * destruction, an environment variable changed for one scope, and appworld. appworld builds the
 * configuration, two in-memory registry stores, an HTTP client in the configured code page, and a
 * context that refers to its members.
 */
#include "common/appfixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "session/windows.h"

namespace quorvin::testing {

std::string readall(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // If the file cannot be opened, both iterators are at end and the result is empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

tempdir::tempdir() {
  // mkdtemp rewrites the X's in the buffer itself, so the path is taken from the buffer after the
  // call.
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvin-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

tempdir::~tempdir() {
  std::error_code ec;
  // Uses the error_code overload so the destructor never throws; a removal failure is ignored.
  std::filesystem::remove_all(path_, ec);
}

envvar::envvar(const char* name, const char* value) : name_(name) {
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

envvar::~envvar() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

// Members are built in declaration order, so cfg is ready before reg, http and ctx use it. dir is
// built after ctx but before the body runs, so appdir can be set from it here.
appworld::appworld()
    : cfg(loadconfig(defaultconfigpath())),
      reg(opensqlitestore(":memory:"), opensqlitestore(":memory:")),
      http(codepage(cfg.codepage)),
      ctx{s, cfg, reg, v, loop, http, machine} {
  s.appdir = dir.path().string() + "/";
}

void appworld::answerlogin(const std::string& user, const std::string& password) {
  // The language list is filled before the modal opens, so the login form finds its items.
  v.setitems({loginform, "lang"}, {"简体中文", "English", "繁体中文"});
  v.onmodal(loginform, [this, user, password] {
    v.settext({loginform, "edt_user"}, user);
    v.settext({loginform, "edt_pass"}, password);
    v.fire({loginform, "btn_login"}, uievent::click);
  });
}

}  // namespace quorvin::testing
