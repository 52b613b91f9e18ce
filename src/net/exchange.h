// One request on its way through a client (internal to net/): the redirect
// chain, a connection per hop (from the client's pool or new), the connect,
// read (idle) and overall timers, and the events sent to the consumer.
//
// A hop's request is written while its answer is read, so an answer that
// comes before the whole body is in ends the upload. A reused connection
// that the server had closed is tried again once on a new one when the
// request may be repeated (or none of it went out). A connection goes back
// to the pool only when both sides of the hop ended cleanly and the answer
// allows keep-alive.
//
// The connect time-out bounds name lookup, TCP, a proxy's tunnel and TLS.
// The read timer of a hop starts once its request has been written, or
// once the answer's head is in if that comes first; every piece read starts
// it again, and time spent waiting for a lagging consumer does not count.
//
// Threads: made anywhere; start(), abort() and resume() REQUIRE the
// client's strand. The running exchange keeps itself alive.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/connection.h"
#include "net/connection_pool.h"
#include "net/http_client.h"
#include "net/proxy_env.h"
#include "net/redirect.h"
#include "net/transfer_events.h"
#include "runtime/mpsc.h"

namespace corvane::net::detail {

// What the copies of one client share: its options, the strand its network
// work runs on, the idle connections and the TLS context.
class ClientCore {
 public:
  explicit ClientCore(ClientOptions options) : options_(std::move(options)) {}
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;

  [[nodiscard]] const ClientOptions& options() const noexcept { return options_; }
  // The client's strand; made from `ex`'s underlying executor the first
  // time. Any thread.
  Strand strand(const boost::asio::any_io_executor& ex);

  // These REQUIRE the strand.
  [[nodiscard]] ConnectionPool& pool() { return *pool_; }
  // Made by the first https request: system roots, TLS 1.2 at least, ALPN
  // "http/1.1", then the client's TLS hook. A failure is not kept: the
  // next request tries again.
  [[nodiscard]] std::expected<boost::asio::ssl::context*, Error> tls();

 private:
  const ClientOptions options_;
  std::mutex bind_mu_;            // guards the first binding of strand_ and pool_
  std::optional<Strand> strand_;  // set once
  std::shared_ptr<ConnectionPool> pool_;
  std::optional<boost::asio::ssl::context> tls_;
};

class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(std::shared_ptr<ClientCore> core, Strand strand, Request request, runtime::UnboundedSender<Event> events,
           std::shared_ptr<Flow> flow);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  void start();
  // The consumer is gone: stop without a word and close the connection.
  void abort();
  // The consumer took enough to read on.
  void resume();

  friend void post_abort(std::shared_ptr<Exchange> exchange);
  friend void post_resume(std::shared_ptr<Exchange> exchange);

 private:
  using Clock = std::chrono::steady_clock;
  using HopResult = std::expected<std::optional<Hop>, Error>;

  // The request of one hop on its way out, written beside the reading.
  struct Writing {
    explicit Writing(const Strand& strand) : signal(strand), stop(strand) {}
    bool done = false;
    boost::system::error_code ec;
    std::size_t written = 0;
    boost::asio::steady_timer signal;  // cancelled once done
    // A streamed body's source, and what ends the wait for its next piece
    // once the answer is in (`stopping` first, then `stop` cancelled).
    std::shared_ptr<runtime::Receiver<BodyPiece>> streamed;
    std::optional<std::uint64_t> streamed_length;
    bool stopping = false;
    boost::asio::steady_timer stop;
  };

  boost::asio::awaitable<void> run(std::shared_ptr<Exchange> self);
  // `head` and `body` must stay until `writing` is done, unless the
  // connection is closed first (the write then ends touching neither).
  static boost::asio::awaitable<void> write_request(std::weak_ptr<Exchange> exchange, std::uint64_t hop,
                                                    std::shared_ptr<Connection> conn, std::string_view head,
                                                    std::vector<std::string_view> body,
                                                    std::shared_ptr<Writing> writing);
  // The pieces of a streamed body after the head, chunked without a length.
  static boost::asio::awaitable<boost::system::error_code> write_streamed(Connection& c, Writing& writing,
                                                                          std::size_t& written);
  // Waits for the hop's write to end, closing the connection first if it
  // has not: a write still going when the answer is done is cut off.
  boost::asio::awaitable<void> finish_writing(Connection& c, Writing& writing);
  boost::asio::awaitable<HopResult> send_hop(const UrlParts& url);
  boost::asio::awaitable<std::expected<std::shared_ptr<Connection>, Error>> connect(
      const UrlParts& url, const std::optional<ProxyChoice>& proxy, const std::string& key);
  boost::asio::awaitable<std::expected<void, Error>> open_tunnel(Connection& c, const UrlParts& url,
                                                                 const ProxyChoice& proxy);
  boost::asio::awaitable<std::expected<void, Error>> read_body(Connection& c, ResponseParser& parser,
                                                               std::string_view content_encoding);
  boost::asio::awaitable<bool> discard_body(Connection& c, ResponseParser& parser);
  // Reads the next body bytes into buffer_: the error (none when only the
  // buffer filled) and how many bytes came.
  boost::asio::awaitable<IoResult> read_piece(Connection& c, ResponseParser& parser);
  // Hands decoded bytes to the consumer; false once the cap is passed.
  [[nodiscard]] bool deliver(std::string_view piece);
  boost::asio::awaitable<void> wait_for_consumer();

  [[nodiscard]] std::string request_head(const UrlParts& url, const std::optional<ProxyChoice>& proxy) const;
  [[nodiscard]] Error make_error(Error::Code code, std::string message) const;
  [[nodiscard]] bool stopped() const noexcept { return aborted_ || failure_.has_value(); }
  // The error a stopped hop ends with: the timer's, or any for an abort.
  [[nodiscard]] Error stop_error() const;
  void park(std::shared_ptr<Connection> c, const ResponseParser& parser);
  void fail(Error error);
  void interrupt();
  void finish(std::optional<Error> error);
  void touch() { last_activity_ = Clock::now(); }
  void start_reading();
  void arm_idle();
  void on_idle(std::uint64_t hop);

  std::shared_ptr<ClientCore> core_;
  Strand strand_;
  runtime::UnboundedSender<Event> events_;
  std::shared_ptr<Flow> flow_;
  std::optional<std::chrono::milliseconds> connect_timeout_;
  std::optional<std::chrono::milliseconds> read_timeout_;
  std::optional<std::chrono::milliseconds> time_limit_;
  std::optional<std::size_t> max_body_;

  Hop hop_;
  std::string where_;  // "GET http://host/path: ", the context of this hop's errors
  int redirects_ = 0;
  std::uint64_t hop_count_ = 0;

  boost::asio::ip::tcp::resolver resolver_;
  Connection* current_ = nullptr;  // the connection the hop uses, closed by interrupt()
  std::vector<char> buffer_;       // body bytes as read, before decoding
  std::optional<Error> failure_;   // set by a timer, or by the consumer's cap
  bool aborted_ = false;
  bool done_ = false;
  bool head_sent_ = false;
  std::size_t body_bytes_ = 0;

  bool reading_ = false;            // the read time-out runs
  bool paused_ = false;             // waiting for the consumer
  boost::asio::steady_timer wake_;  // cancelled to end a pause
  boost::asio::steady_timer idle_;
  bool idle_armed_ = false;
  Clock::time_point last_activity_;
  boost::asio::steady_timer connect_timer_;
  bool connecting_ = false;  // connect() runs: its timer may fire
  boost::asio::steady_timer deadline_;
};

}  // namespace corvane::net::detail
