// The awaitable of a runtime wait that can end in a lost race: a channel
// receive, a watch's changed(), a token's cancelled(). It is an Awaitable<T>,
// awaited and passed on like one; race() recognises it and lets a losing
// wait end without an exception (its result is dropped), where any other
// cancelled branch ends by throwing operation_aborted. Only the runtime
// makes them, around a wait that ends at once, taking nothing, when park()
// reports its cancellation.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "runtime/awaitable.h"

namespace corvane::runtime {

template <class T>
class Wait : public boost::asio::awaitable<T> {
 public:
  explicit Wait(boost::asio::awaitable<T> a) noexcept : boost::asio::awaitable<T>(std::move(a)) {}
};

}  // namespace corvane::runtime
