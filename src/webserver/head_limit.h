// The connections still waiting for a request head (a new one, or a
// kept-alive one between its requests), oldest first, kept within two
// caps: in all, and per peer address. A client that opens connections and
// never finishes a head would otherwise hold every descriptor the process
// may open until the head time-out; past a cap the connection that has
// waited longest is closed instead, so a client that sends its head at
// once is still answered.
//
// Threads: none of its own; its owner calls it under one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::webserver {

struct HeadCaps {
  std::size_t total = 0;
  std::size_t per_peer = 0;
};

// The caps under a descriptor limit of `limit`: a quarter of it in all
// (between 16 and 1,024), at most 64 from one address (a browser keeps
// six connections to a server).
[[nodiscard]] HeadCaps head_caps(std::uint64_t limit);

class HeadLimit {
 public:
  explicit HeadLimit(HeadCaps caps) : caps_(caps) {}

  // `id`, from `peer`, waits for a head from now on (no change when it
  // already does): the ids that waited longest and must be closed to keep
  // within the caps; they wait no more.
  [[nodiscard]] std::vector<std::uint64_t> enter(std::uint64_t id, std::string_view peer);
  // `id` waits no more (it has its head, or it is gone).
  void leave(std::uint64_t id);
  [[nodiscard]] bool waiting(std::uint64_t id) const { return order_of_.contains(id); }
  [[nodiscard]] std::vector<std::uint64_t> all() const;

 private:
  struct Waiter {
    std::uint64_t id;
    std::string peer;
  };
  void erase(std::map<std::uint64_t, Waiter>::iterator it);

  HeadCaps caps_;
  std::uint64_t next_order_ = 0;
  std::map<std::uint64_t, Waiter> by_order_;                   // oldest first
  std::unordered_map<std::uint64_t, std::uint64_t> order_of_;  // id to its place in by_order_
  std::unordered_map<std::string, std::size_t> per_peer_;
};

}  // namespace corvane::webserver
