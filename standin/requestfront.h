#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quorvin {

// What one connection may take and send before its request is served.
struct requestlimits {
  std::chrono::milliseconds headtime{10000};     // from the connection to the end of the head
  std::chrono::milliseconds requesttime{30000};  // from the connection to the end of the body
  std::size_t headlines = 100;                   // header lines, the request line not counted
  std::size_t headbytes = 32 * 1024;             // the head with its line ends
  std::size_t bodybytes = 64 * 1024;             // the body's content, however it is framed
  std::size_t waiting = 256;                     // connections still sending their request
  int workers = 4;                               // threads that answer complete requests
};

// Reads the requests of all connections of a port on one thread, so that a slow or
// endless client holds no serving thread: a request goes to a worker only once its head
// and body are complete and within the limits, and the worker sees only those bytes.
// A request out of bounds is answered at once (408, 413, 431, 400, 501, or 503 when too
// many connections wait) and its connection closed. One request per connection.
class requestfront {
 public:
  // Serves one complete request on a worker: head and body as they came (an Expect line
  // already answered is left out). It owns `fd` and closes it.
  using servefn = std::function<void(int fd, std::string request)>;
  // Told on the reading thread of every request answered by the front itself.
  using refusedfn = std::function<void(int fd, int status, const std::string& why)>;

  requestfront(requestlimits limits, servefn serve, refusedfn refused);
  ~requestfront();
  requestfront(const requestfront&) = delete;
  requestfront& operator=(const requestfront&) = delete;

  // Takes over an accepted socket. Safe from any thread.
  void take(int fd);
  // Closes every connection not yet served and waits for the threads; later sockets
  // are closed as they come.
  void stop();

  const requestlimits& limits() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace quorvin
