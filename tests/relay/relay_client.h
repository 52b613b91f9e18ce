// A device's side of the relay WebSocket, for the relay's tests: connects
// with a bearer token (plain or TLS trusting one CA file), sends envelopes,
// and hands back every frame the relay sent in order, pings included.
// One thread; blocking calls with a limit. The WebSocket itself is compiled
// once per stream type (relay_client_plain.cpp, relay_client_tls.cpp), not
// in every test unit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "cloud/protocol/envelope.h"

namespace corvane::test_relay::testing {

using namespace std::chrono_literals;

struct Frame {
  enum Kind { Binary, Text, Ping, Closed } kind;
  std::string data;
};

std::optional<cloud::FromRelay> decode(const Frame& f);

// The socket under a Client, over one stream type.
class ClientSocket {
 public:
  virtual ~ClientSocket() = default;
  virtual int connect(std::uint16_t port, const std::string& token) = 0;
  virtual std::optional<Frame> next(std::chrono::milliseconds limit) = 0;
  virtual void send(const cloud::ToRelay& message) = 0;
};

std::unique_ptr<ClientSocket> plain_socket();
// `ca_file`: the only CA it trusts.
std::unique_ptr<ClientSocket> tls_socket(const std::string& ca_file);

class Client {
 public:
  // Over plain TCP.
  Client() : socket_(plain_socket()) {}
  // Over TLS, trusting `ca_file` alone.
  explicit Client(const std::string& ca_file) : socket_(tls_socket(ca_file)) {}

  // The upgrade's HTTP status: 101 when the socket is open; -1 when the
  // TCP connection failed, -2 the TLS handshake.
  int connect(std::uint16_t port, const std::string& token) { return socket_->connect(port, token); }

  // The next frame, or none when nothing came within `limit`. The end of
  // the socket is a Closed frame.
  std::optional<Frame> next(std::chrono::milliseconds limit = 20s) { return socket_->next(limit); }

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

  void send(const cloud::ToRelay& message) { socket_->send(message); }

 private:
  std::unique_ptr<ClientSocket> socket_;
};

}  // namespace corvane::test_relay::testing
