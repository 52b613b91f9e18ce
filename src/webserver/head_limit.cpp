/*
 * Numbers each waiting connection as it enters, so the map keyed by that number runs from the
 * longest waiting to the newest. enter frees places first and then adds, returning the dropped ids
 * for its caller to close; erase takes an entry out of all three tables, which must agree.
 */
#include "webserver/head_limit.h"

#include <algorithm>

namespace corvane::webserver {

HeadCaps head_caps(std::uint64_t limit) {
  // A limit of 1,024 gives 256 in all and 64 per peer; 100 gives 25 for both, so there one peer
  // may fill every place.
  const auto total = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit / 4, 16, 1024));
  return HeadCaps{total, std::min<std::size_t>(total, 64)};
}

std::vector<std::uint64_t> HeadLimit::enter(std::uint64_t id, std::string_view peer) {
  std::vector<std::uint64_t> closed;
  if (order_of_.contains(id)) return closed;
  const std::string key(peer);
  // The peer's oldest first, so that one busy address does not push out
  // the others' connections.
  for (auto it = by_order_.begin(); it != by_order_.end() && per_peer_[key] >= caps_.per_peer;) {
    if (it->second.peer != key) {
      ++it;
      continue;
    }
    closed.push_back(it->second.id);
    // it++ steps on before the node is erased, which would leave the iterator invalid.
    erase(it++);
  }
  while (!by_order_.empty() && by_order_.size() >= caps_.total) {
    closed.push_back(by_order_.begin()->second.id);
    erase(by_order_.begin());
  }
  const std::uint64_t order = next_order_++;
  by_order_.emplace(order, Waiter{id, key});
  order_of_.emplace(id, order);
  ++per_peer_[key];
  return closed;
}

void HeadLimit::leave(std::uint64_t id) {
  const auto at = order_of_.find(id);
  if (at == order_of_.end()) return;
  erase(by_order_.find(at->second));
}

std::vector<std::uint64_t> HeadLimit::all() const {
  std::vector<std::uint64_t> ids;
  ids.reserve(by_order_.size());
  for (const auto& [order, w] : by_order_) ids.push_back(w.id);
  return ids;
}

void HeadLimit::erase(std::map<std::uint64_t, Waiter>::iterator it) {
  const auto peer = per_peer_.find(it->second.peer);
  if (peer != per_peer_.end() && --peer->second == 0) per_peer_.erase(peer);
  // The map node goes last, as the lines before that still read the peer and id in it.
  order_of_.erase(it->second.id);
  by_order_.erase(it);
}

}  // namespace corvane::webserver
