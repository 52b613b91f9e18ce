// The client socket of relay_client.h over either stream type, for the two
// units that instantiate it (relay_client_plain.cpp, relay_client_tls.cpp).
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <type_traits>

#include "net/erased_stream.h"
#include "relay_client.h"

namespace corvane::test_relay::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// The streams hand Beast's operations one handler type (net/erased_stream.h),
// so the socket and TLS operations under them are compiled once.
using PlainStream = net::ErasedStream<beast::tcp_stream>;

// `Stream`: PlainStream, or TLS over it.
template <class Stream>
class StreamSocket final : public ClientSocket {
  static constexpr bool kTls = !std::is_same_v<Stream, PlainStream>;

 public:
  explicit StreamSocket(const std::string& ca_file) : tls_(asio::ssl::context::tls_client) {
    if (!ca_file.empty()) tls_.load_verify_file(ca_file);
    tls_.set_verify_mode(asio::ssl::verify_peer);
  }

  int connect(std::uint16_t port, const std::string& token) override {
    asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    PlainStream plain{beast::tcp_stream(io_)};
    if constexpr (kTls) {
      // The layers are built before the connect, because ws_ owns the socket that
      // get_lowest_layer() reaches.
      ws_.emplace(beast::ssl_stream<PlainStream>(std::move(plain), tls_));
    } else {
      ws_.emplace(std::move(plain));
    }
    beast::error_code ec;
    beast::get_lowest_layer(*ws_).connect(at, ec);
    if (ec) return -1;
    if constexpr (kTls) {
      wait([&](auto done) { ws_->next_layer().next_layer().async_handshake(asio::ssl::stream_base::client, done); },
           ec);
      if (ec) return -2;
    }
    // Must be set before the upgrade request goes out. An empty token sends no header at all.
    ws_->set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
      if (!token.empty()) req.set(beast::http::field::authorization, "Bearer " + token);
    }));
    // Beast answers pings itself and calls this only from within a read, so a ping can end next()
    // while the message read is still going on.
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) frames_.push_back(Frame{Frame::Ping, {}});
    });
    websocket::response_type response;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    wait([&](auto done) { ws_->async_handshake(response, host, "/ws", done); }, ec);
    // A refused upgrade sets ec but still fills response, so a 401 comes back as 401.
    return ec ? static_cast<int>(response.result_int()) : 101;
  }

  std::optional<Frame> next(std::chrono::milliseconds limit) override {
    // Beast allows one read at a time. A read outlasting its limit stays pending, and a later call
    // waits for it instead of starting another; after the end none is started.
    if (frames_.empty() && !reading_ && !ended_) {
      reading_ = true;
      ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        reading_ = false;
        if (ec) {
          ended_ = true;
          frames_.push_back(Frame{Frame::Closed, ec.message()});
          return;
        }
        const auto kind = ws_->got_binary() ? Frame::Binary : Frame::Text;
        frames_.push_back(Frame{kind, beast::buffers_to_string(buffer_.data())});
        // async_read appends, so without this the next message would begin with this one's bytes.
        buffer_.consume(buffer_.size());
      });
    }
    // A fixed deadline, so that handlers which bring no frame cannot stretch the limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (frames_.empty() && std::chrono::steady_clock::now() < until) {
      // An io_context that ran out of work stays stopped until restarted, and run_one_until()
      // would return at once.
      io_.restart();
      io_.run_one_until(until);
    }
    if (frames_.empty()) return std::nullopt;
    Frame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }

  void send(const cloud::ToRelay& message) override {
    // The write only refers to these bytes; they stay alive because wait() returns after it has
    // finished.
    const auto bytes = cloud::encode_to_relay(message);
    ws_->binary(true);
    beast::error_code ec;
    wait(
        [&](auto done) {
          ws_->async_write(asio::buffer(bytes), [done](beast::error_code e, std::size_t) { done(e); });
        },
        ec);
    EXPECT_FALSE(ec) << ec.message();
  }

 private:
  // Runs the operation `start` begins until it calls the handler it is
  // given; `ec` is what it ended with.
  template <class Start>
  void wait(Start start, beast::error_code& ec) {
    bool over = false;
    start([&](beast::error_code e) {
      ec = e;
      over = true;
    });
    // Runs whatever handler is ready, a pending read of next() included, so frames arriving
    // meanwhile are queued in frames_. The handler holds over and ec by reference, so returning
    // early would leave it with dead locals.
    while (!over) {
      io_.restart();
      io_.run_one();
    }
  }

  // Declared before ws_, so both contexts outlive the stream that uses them.
  asio::io_context io_;
  asio::ssl::context tls_;
  std::optional<websocket::stream<Stream>> ws_;
  beast::flat_buffer buffer_;
  std::deque<Frame> frames_;
  bool reading_ = false;
  bool ended_ = false;
};

}  // namespace corvane::test_relay::testing
