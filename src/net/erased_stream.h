// A server connection's stream as HTTP and WebSocket code sees it (the web
// server's, the test relay's): the TCP stream, or TLS over it, whose reads
// and writes take one handler type whatever Beast operation sits on top.
// The operations below (TLS, timers, the socket) are so compiled once per
// stream type, in erased_stream.cpp: compiled once per Beast operation
// instead, they were most of a server's compile time.
//
// Threads: as a Beast stream, one read and one write in flight, on the
// connection's strand.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <array>
#include <cstddef>
#include <utility>

namespace corvane::net {

// The first buffers of a sequence (at most what the socket takes in one
// call), the ones a write hands down. A write may send less than it was
// given, so the rest of a longer sequence goes with the next write.
class GatheredBuffers {
 public:
  static constexpr std::size_t kMax = 64;
  using value_type = boost::asio::const_buffer;
  using const_iterator = const boost::asio::const_buffer*;

  template <class ConstBuffers>
  explicit GatheredBuffers(const ConstBuffers& buffers) {
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end && count_ < kMax; ++it) {
      const boost::asio::const_buffer b(*it);
      if (b.size() != 0) items_[count_++] = b;
    }
  }
  [[nodiscard]] const_iterator begin() const { return items_.data(); }
  [[nodiscard]] const_iterator end() const { return items_.data() + count_; }

 private:
  std::array<boost::asio::const_buffer, kMax> items_{};
  std::size_t count_ = 0;
};

// `Next`: beast::tcp_stream or a beast::ssl_stream over ErasedStream of it
// (instantiated for those two in erased_stream.cpp).
template <class Next>
class ErasedStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  // What asio::ssl::stream reaches through to the socket.
  using lowest_layer_type = boost::asio::ip::tcp::socket;

  explicit ErasedStream(Next next) : next_(std::move(next)) {}

  [[nodiscard]] executor_type get_executor() noexcept { return next_.get_executor(); }
  [[nodiscard]] Next& next_layer() noexcept { return next_; }
  [[nodiscard]] lowest_layer_type& lowest_layer() noexcept { return boost::beast::get_lowest_layer(next_).socket(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer into) {
          executor_type ex = boost::asio::get_associated_executor(handler, get_executor());
          read_some(into, std::move(ex), Handler(std::move(handler)));
        },
        token, first_of(buffers));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const GatheredBuffers& from) {
          executor_type ex = boost::asio::get_associated_executor(handler, get_executor());
          write_some(from, std::move(ex), Handler(std::move(handler)));
        },
        token, GatheredBuffers(buffers));
  }

 private:
  using Handler = boost::asio::any_completion_handler<void(boost::beast::error_code, std::size_t)>;

  // A read may fill less than it was given: the first buffer with room.
  template <class MutableBuffers>
  static boost::asio::mutable_buffer first_of(const MutableBuffers& buffers) {
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
      const boost::asio::mutable_buffer b(*it);
      if (b.size() != 0) return b;
    }
    return {};
  }

  // `ex` is the handler's own executor, where it must run: the erased
  // handler's executor cannot make the non-blocking post Beast asks of it
  // (Boost 1.81), so it goes down bound to this one.
  void read_some(boost::asio::mutable_buffer into, executor_type ex, Handler handler);
  void write_some(const GatheredBuffers& from, executor_type ex, Handler handler);

  Next next_;
};

// The WebSocket's closing handshake, found by it through argument-dependent
// lookup: the one of the stream below (for TLS its close, for TCP stop
// sending, read to the end, close). Its handlers are not erased (the post
// above again); there are only a few of them.
template <class Next>
void teardown(boost::beast::role_type role, ErasedStream<Next>& stream, boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}
template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, ErasedStream<Next>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace corvane::net
