/*
 * Keeps the parked connections of all keys in one deque ordered by parking time: take searches
 * from the back, put evicts from the front, and one timer is set for the front's deadline alone.
 */
#include "net/connection_pool.h"

#include <algorithm>

namespace corvane::net::detail {

using Clock = std::chrono::steady_clock;

std::shared_ptr<Connection> ConnectionPool::take(const std::string& key) {
  drop_expired();
  for (auto it = idle_.end(); it != idle_.begin();) {
    --it;
    if ((*it)->key() != key) continue;
    std::shared_ptr<Connection> c = std::move(*it);
    // erase returns the place after the removed entry, so when this one is stale the next --it
    // lands on the next older entry.
    it = idle_.erase(it);
    if (!c->stale()) return c;
  }
  return nullptr;
}

void ConnectionPool::put(std::shared_ptr<Connection> connection) {
  connection->idle_since = Clock::now();
  const auto same =
      std::count_if(idle_.begin(), idle_.end(), [&](const auto& c) { return c->key() == connection->key(); });
  if (static_cast<std::size_t>(same) >= kMaxIdlePerKey) {
    idle_.erase(std::find_if(idle_.begin(), idle_.end(), [&](const auto& c) { return c->key() == connection->key(); }));
  }
  if (idle_.size() >= kMaxIdle) idle_.pop_front();
  idle_.push_back(std::move(connection));
  arm_sweep();
}

void ConnectionPool::drop_expired() {
  const auto now = Clock::now();
  std::erase_if(idle_, [&](const auto& c) { return now - c->idle_since >= kIdleFor; });
}

void ConnectionPool::arm_sweep() {
  if (sweep_armed_ || idle_.empty()) return;
  sweep_armed_ = true;
  // If take removes the front meanwhile, the sweep fires early, drops nothing and is armed again
  // for the new front.
  sweep_.expires_at(idle_.front()->idle_since + kIdleFor);
  sweep_.async_wait([self = weak_from_this()](const boost::system::error_code& ec) {
    auto pool = self.lock();
    if (ec || !pool) return;
    pool->sweep_armed_ = false;
    pool->drop_expired();
    pool->arm_sweep();
  });
}

}  // namespace corvane::net::detail
