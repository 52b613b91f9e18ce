// A device's side of the relay WebSocket, for the relay's tests: connects
// with a bearer token (plain or TLS trusting one CA file), sends envelopes,
// and hands back every frame the relay sent in order, pings included.
// One thread; blocking calls with a limit.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "cloud/protocol/envelope.h"

namespace corvane::test_relay::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

struct Frame {
  enum Kind { Binary, Text, Ping, Closed } kind;
  std::string data;
};

inline std::optional<cloud::FromRelay> decode(const Frame& f) {
  if (f.kind != Frame::Binary) return std::nullopt;
  auto m = cloud::decode_from_relay(std::span(reinterpret_cast<const std::uint8_t*>(f.data.data()), f.data.size()));
  return m ? std::optional(*m) : std::nullopt;
}

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class Stream>
class Client {
 public:
  // `ca_file`: the only CA a TLS client trusts.
  explicit Client(std::string ca_file = {}) : tls_(asio::ssl::context::tls_client) {
    if (!ca_file.empty()) tls_.load_verify_file(ca_file);
    tls_.set_verify_mode(asio::ssl::verify_peer);
  }

  // The upgrade's HTTP status: 101 when the socket is open.
  int connect(std::uint16_t port, const std::string& token) {
    asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      ws_.emplace(io_, tls_);
    } else {
      ws_.emplace(io_);
    }
    beast::error_code ec;
    beast::get_lowest_layer(*ws_).connect(at, ec);
    if (ec) return -1;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      ws_->next_layer().handshake(asio::ssl::stream_base::client, ec);
      if (ec) return -2;
    }
    ws_->set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
      if (!token.empty()) req.set(beast::http::field::authorization, "Bearer " + token);
    }));
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) frames_.push_back(Frame{Frame::Ping, {}});
    });
    websocket::response_type response;
    ws_->handshake(response, "127.0.0.1:" + std::to_string(port), "/ws", ec);
    return ec ? static_cast<int>(response.result_int()) : 101;
  }

  // The next frame, or none when nothing came within `limit`. The end of
  // the socket is a Closed frame.
  std::optional<Frame> next(std::chrono::milliseconds limit = 20s) {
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
        buffer_.consume(buffer_.size());
      });
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (frames_.empty() && std::chrono::steady_clock::now() < until) {
      io_.restart();
      io_.run_one_until(until);
    }
    if (frames_.empty()) return std::nullopt;
    Frame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }

  // The next frame as an envelope; fails the test for anything else.
  std::optional<cloud::FromRelay> envelope(std::chrono::milliseconds limit = 20s) {
    auto f = next(limit);
    auto m = f ? decode(*f) : std::nullopt;
    if (!m) {
      ADD_FAILURE() << "expected an envelope, got "
                    << (f ? "a frame of kind " + std::to_string(f->kind) + " " + f->data : "nothing");
    }
    return m;
  }

  template <class T>
  std::optional<T> expect(std::chrono::milliseconds limit = 20s) {
    auto m = envelope(limit);
    if (!m) return std::nullopt;
    if (!std::holds_alternative<T>(*m)) {
      ADD_FAILURE() << "expected envelope " << cloud::FromRelay(T{}).index() << ", got " << m->index()
                    << (std::holds_alternative<cloud::from_relay::Error>(*m)
                            ? " (error " + std::to_string(std::get<cloud::from_relay::Error>(*m).code) + ")"
                            : "");
      return std::nullopt;
    }
    return std::get<T>(*m);
  }

  void send(const cloud::ToRelay& message) {
    const auto bytes = cloud::encode_to_relay(message);
    ws_->binary(true);
    bool done = false;
    ws_->async_write(asio::buffer(bytes), [&](beast::error_code ec, std::size_t) {
      EXPECT_FALSE(ec) << ec.message();
      done = true;
    });
    while (!done) {
      io_.restart();
      io_.run_one();
    }
  }

 private:
  asio::io_context io_;
  asio::ssl::context tls_;
  std::optional<websocket::stream<Stream>> ws_;
  beast::flat_buffer buffer_;
  std::deque<Frame> frames_;
  bool reading_ = false;
  bool ended_ = false;
};

}  // namespace corvane::test_relay::testing
