#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

struct nlmsghdr;
struct rtattr;

namespace quorvin {

// Raised when the routing socket cannot be opened or talked to at all.
class netlinkerror : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A 32-bit attribute's value as it lies in the message; 0 when the attribute is shorter.
std::uint32_t attributeu32(const rtattr* a);

// Requests laid out one after another in one buffer, as the kernel reads them from a
// single send.
class netlinkbatch {
 public:
  // Starts a message of `type` whose fixed header is `header`; attributes follow.
  void begin(std::uint16_t type, std::uint16_t flags, const void* header, std::size_t size);
  void attribute(std::uint16_t type, const void* data, std::size_t size);
  void attribute32(std::uint16_t type, std::uint32_t value) { attribute(type, &value, 4); }
  std::size_t size() const { return offsets_.size(); }
  bool empty() const { return offsets_.empty(); }
  void clear();

 private:
  friend class rtnetlink;
  nlmsghdr* at(std::size_t i);
  std::vector<std::uint8_t> buffer_;
  std::vector<std::size_t> offsets_;
};

// A NETLINK_ROUTE socket of the calling thread's network namespace.
class rtnetlink {
 public:
  rtnetlink();
  ~rtnetlink();
  rtnetlink(const rtnetlink&) = delete;
  rtnetlink& operator=(const rtnetlink&) = delete;

  // Sends every request of the batch, many to a send, and gives each one's result: 0, or
  // the errno value the kernel answered it with. Only failures are answered, except the
  // last request of each send, whose answer tells that the kernel has read them all;
  // replies are matched to requests by sequence number.
  std::vector<int> execute(netlinkbatch& batch);

  // Sends one dump request and hands every reply message to `each` until the dump ends.
  void dump(std::uint16_t type, const void* header, std::size_t size,
            const std::function<void(const nlmsghdr&)>& each);

  // Requests sent in one send at most; set from the receive buffer the socket got.
  std::size_t persend() const { return persend_; }

 private:
  int fd_ = -1;
  std::uint32_t seq_ = 0;
  std::size_t persend_ = 0;
  std::size_t maxbytes_ = 0;
  std::vector<std::uint8_t> in_;
};

}  // namespace quorvin
