#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace quorvin::testing {

// Takes the given ids for good, `groups` as the supplementary groups.
inline bool becomes(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  return ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(gid, gid, gid) == 0 &&
         ::setresuid(uid, uid, uid) == 0;
}

// This process's supplementary groups, for a child that keeps them.
inline std::vector<gid_t> inheritedgroups() {
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(n, 0)));
  return groups;
}

// Runs `work` in a child with the given ids, as a client of the helper would run; what it
// returns, "threw: ..." when it threw, or "<none>" when the ids could not be taken.
inline std::string asuser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                          const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) return "<none>";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    std::string text = "<none>";
    if (becomes(uid, gid, groups)) {
      try {
        text = work();
      } catch (const std::exception& e) {
        text = std::string("threw: ") + e.what();
      }
    }
    [[maybe_unused]] auto n = ::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return got;
}

}  // namespace quorvin::testing
