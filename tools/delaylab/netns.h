#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvin {

// How a lab reports a failure: throws its own error type with `why`.
using labraise = void (*)(const std::string& why);

// Runs `argv` and raises with the command line and its output when it does not succeed.
void runlabcommand(const std::vector<std::string>& argv, labraise raise);

// Whether this process has every capability bit of `needed` (CAP_* numbers as bits).
bool haslabcapabilities(unsigned long long needed);

// A network namespace named `prefix` + pid + counter, made with `ip netns add` and removed
// with the object. Namespaces of `prefix` left behind by dead processes are removed first.
class labnamespace {
 public:
  labnamespace(const std::string& prefix, const char* who, labraise raise);
  ~labnamespace();
  labnamespace(const labnamespace&) = delete;
  labnamespace& operator=(const labnamespace&) = delete;

  const std::string& name() const { return name_; }
  int fd() const { return fd_; }

 private:
  std::string name_;
  const char* who_;
  int fd_ = -1;
};

// While it lives, the calling thread is inside the namespace `nsfd`; threads it starts
// meanwhile stay there for life. Must end on the thread that made it.
class netnsscope {
 public:
  netnsscope(int nsfd, labraise raise);
  netnsscope(netnsscope&& other) noexcept;
  netnsscope(const netnsscope&) = delete;
  netnsscope& operator=(const netnsscope&) = delete;
  netnsscope& operator=(netnsscope&&) = delete;
  ~netnsscope();

 private:
  int home_ = -1;
};

// Runs `work` on a fresh thread inside the namespace `nsfd` and hands back its exception.
void runinnetns(int nsfd, labraise raise, const std::function<void()>& work);

// Calls `run` with a job that calls `work`, and hands back work's result.
template <class Run, class F>
std::invoke_result_t<F&> resultof(Run&& run, F& work) {
  using result = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<result>) {
    run([&] { work(); });
  } else {
    std::optional<result> out;
    run([&] { out.emplace(work()); });
    return std::move(*out);
  }
}

}  // namespace quorvin
