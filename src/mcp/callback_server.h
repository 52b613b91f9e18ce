// The loopback server that takes the browser's redirect at the end of the
// authorisation step: one route, GET /callback on 127.0.0.1, which checks
// the redirect's `state` against the one put into the authorisation URL
// (a forged redirect gets 400 and changes nothing), hands the first valid
// callback to the waiting flow and shows the user a short page. A redirect
// that reports an `error` (the user refused consent) with the right state
// ends the wait too, as a refusal.
//
//   auto listener = TRY(CallbackListener::bind(executor));    // port chosen by the system
//   auto uri = listener.redirect_uri();                       // "http://127.0.0.1:PORT/callback"
//   CallbackServer server(std::move(listener), state);        // serving from now on
//   auto outcome = co_await server.next();                    // nullopt once stopped
//
// Each connection carries one request, bounded in size and time. Threads:
// the server's tasks run on the listener's executor; next() is awaited by
// one task; stop() and the destructor may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/awaitable.h"

namespace corvane::mcp {

// What an accepted redirect delivers.
struct AuthCallback {
  std::string code;
  std::string state;
  [[nodiscard]] bool operator==(const AuthCallback&) const = default;
};
// A redirect that carried `error` (RFC 6749 4.1.2.1), e.g. "access_denied".
struct AuthDenied {
  std::string error;
  std::optional<std::string> description;
  [[nodiscard]] bool operator==(const AuthDenied&) const = default;
};
using CallbackOutcome = std::variant<AuthCallback, AuthDenied>;

// How one GET /callback is answered, and what it delivers to the flow.
struct CallbackAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<CallbackOutcome> outcome;  // set: hand this to the flow
};

// The answer for the query string of a GET /callback (without the "?").
[[nodiscard]] CallbackAnswer answer_callback(std::string_view query, std::string_view expected_state);

// The decoded `state` of an authorisation URL's query; nothing without one.
[[nodiscard]] std::optional<std::string> extract_state_param(std::string_view url);

namespace detail {
struct CallbackListenerState;  // callback_server.cpp
struct CallbackServerState;
}  // namespace detail

class CallbackListener {
 public:
  // A TCP listener on 127.0.0.1 with a port from the system; the error is
  // "cannot bind localhost: {system text}".
  [[nodiscard]] static std::expected<CallbackListener, std::string> bind(boost::asio::any_io_executor executor);
  CallbackListener(CallbackListener&&) noexcept;
  CallbackListener& operator=(CallbackListener&&) noexcept;
  ~CallbackListener();

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::string address() const;       // "127.0.0.1:PORT"
  [[nodiscard]] std::string redirect_uri() const;  // "http://127.0.0.1:PORT/callback"

 private:
  friend class CallbackServer;
  explicit CallbackListener(std::unique_ptr<detail::CallbackListenerState> state);
  std::unique_ptr<detail::CallbackListenerState> state_;
};

class CallbackServer {
 public:
  CallbackServer(CallbackListener listener, std::string expected_state);
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;
  ~CallbackServer();  // stops

  // The first valid callback or refusal; nothing once the server has
  // stopped without one. Await once.
  runtime::Awaitable<std::optional<CallbackOutcome>> next();
  // Takes no new connections; an answer being written still reaches the
  // browser.
  void stop();

 private:
  std::shared_ptr<detail::CallbackServerState> state_;
};

}  // namespace corvane::mcp
