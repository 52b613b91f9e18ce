// One request on its way through a CurlEngine (internal to net/): the curl
// easy handle of the current hop, the redirect chain, the read (idle) and
// overall timers, and the events sent to the consumer. The read timer of a
// hop starts once its request body is sent, or once the server answers if
// that comes first: a slow upload is bounded by the overall limit only.
//
// Threads: made anywhere; every other member REQUIRES the engine's strand.
// Entry points hold a shared_ptr to the transfer, since finishing removes
// it from the engine's table.
#pragma once

#include <curl/curl.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/curl_engine.h"
#include "net/events.h"
#include "net/http_client.h"
#include "net/redirect.h"
#include "runtime/mpsc.h"

namespace corvane::net::detail {

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::weak_ptr<CurlEngine> engine, Strand strand, std::shared_ptr<const ClientOptions> options,
           Request request, runtime::UnboundedSender<Event> events, std::shared_ptr<Flow> flow);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  void start();
  // curl finished the current hop with `result`.
  void on_done(CURLcode result);
  // The consumer is gone: stop without a word.
  void abort();
  // The consumer took enough to read on.
  void resume();
  // The engine is going away: free the easy handle, no curl multi calls.
  void drop_easy();

  // curl callbacks, inside curl calls on the strand.
  bool on_header_line(std::string_view line);
  std::size_t on_body(const char* data, std::size_t size);
  void on_request_ready();
  void on_progress(curl_off_t uploaded);
  CURLcode on_ssl_ctx(void* ssl_ctx);

 private:
  using Clock = std::chrono::steady_clock;

  void begin_hop();
  [[nodiscard]] bool make_easy();
  void release_easy();
  void fail(Error error);
  void finish(std::optional<Error> error);
  [[nodiscard]] Error make_error(Error::Code code, std::string message) const;
  void touch() { last_activity_ = Clock::now(); }
  void start_reading();
  void arm_idle();
  void on_idle(std::uint64_t hop);

  std::weak_ptr<CurlEngine> engine_;
  std::shared_ptr<const ClientOptions> options_;
  runtime::UnboundedSender<Event> events_;
  std::shared_ptr<Flow> flow_;
  std::optional<std::chrono::milliseconds> read_timeout_;
  std::optional<std::chrono::milliseconds> time_limit_;
  std::optional<std::size_t> max_body_;

  Hop hop_;
  std::string where_;  // "GET http://host/path: ", the context of this hop's errors
  int redirects_ = 0;
  std::uint64_t hop_count_ = 0;

  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  // The response of the current hop.
  int status_ = 0;
  std::vector<Header> head_fields_;
  bool head_sent_ = false;
  std::optional<Hop> next_hop_;    // a redirect to follow once curl lets go of this hop
  std::optional<Error> failure_;   // set inside a callback that stopped the transfer
  std::size_t body_bytes_ = 0;

  curl_off_t upload_size_ = 0;     // the body bytes this hop sends
  bool request_started_ = false;  // this hop's request is going out
  bool reading_ = false;          // its body is sent or the answer began: the read time-out runs
  bool paused_ = false;
  bool done_ = false;
  boost::asio::steady_timer idle_;
  bool idle_armed_ = false;
  Clock::time_point last_activity_;
  boost::asio::steady_timer deadline_;
};

}  // namespace corvane::net::detail
