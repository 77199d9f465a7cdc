#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "session/context.h"
#include "support/config.h"
#include "support/recordingview.h"
#include "support/virtualloop.h"

namespace quorvin::testing {

// A temporary folder removed with the fixture.
class tempdir {
 public:
  tempdir();
  ~tempdir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A whole file's bytes; empty when it cannot be read.
std::string readall(const std::filesystem::path& path);

// Sets or clears an environment variable for one test and puts it back afterwards.
class envvar {
 public:
  envvar(const char* name, const char* value);
  ~envvar();
  envvar(const envvar&) = delete;
  envvar& operator=(const envvar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The toolkit-free world of one test: a recording view, virtual time, private registry
// stores, the demo configuration and a session.
class appworld {
 public:
  appworld();

  // Offers the three languages and answers the modal login window as `user` would.
  void answerlogin(const std::string& user, const std::string& password);

  buildconfig cfg;
  TSessionState s;
  recordingview v;
  virtualloop loop;
  registry reg;
  httpclient http;
  platformset machine;
  appcontext ctx;
  tempdir dir;
};

}  // namespace quorvin::testing
