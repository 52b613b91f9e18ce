// The idle keep-alive connections of one client (internal to net/), by what
// they reach (Connection::key). A connection waits at most kIdleFor; a
// sweep closes older ones even when no request comes. At most kMaxIdle wait
// in all and kMaxIdlePerKey for one key: beyond that the longest waiting
// goes.
//
// Threads: every member REQUIRES the strand given to the constructor.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "net/connection.h"

namespace corvane::net::detail {

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  static constexpr std::chrono::seconds kIdleFor{90};
  static constexpr std::size_t kMaxIdle = 32;
  static constexpr std::size_t kMaxIdlePerKey = 8;

  explicit ConnectionPool(const Strand& strand) : sweep_(strand) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The most recently parked connection for `key` that still looks usable,
  // or null. Those found closed or expired on the way are dropped.
  [[nodiscard]] std::shared_ptr<Connection> take(const std::string& key);
  void put(std::shared_ptr<Connection> connection);

 private:
  void drop_expired();
  void arm_sweep();

  std::deque<std::shared_ptr<Connection>> idle_;  // oldest first
  boost::asio::steady_timer sweep_;
  bool sweep_armed_ = false;
};

}  // namespace corvane::net::detail
