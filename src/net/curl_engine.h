// One curl multi handle driven by the Asio loop (internal to net/).
//
// curl tells the engine which sockets to watch (CURLMOPT_SOCKETFUNCTION) and
// when to wake it (CURLMOPT_TIMERFUNCTION); the engine waits with Asio
// descriptors and a steady timer and calls curl_multi_socket_action when
// they fire. curl handles are not thread-safe: every curl call of the
// engine and of its transfers runs on one strand, made on the io_context of
// the first executor passed to strand(). Members other than strand() and the
// destructor REQUIRE that strand.
#pragma once

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace corvane::net::detail {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

class Transfer;

class CurlEngine : public std::enable_shared_from_this<CurlEngine> {
 public:
  CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;
  // Any thread; cleans up transfers still registered (their consumers are
  // gone by then).
  ~CurlEngine();

  // The engine's strand; made from `ex`'s underlying executor the first
  // time, which also sets up curl (stopping the program with a message
  // when it cannot start). Called before any transfer is made. Any thread.
  Strand strand(const boost::asio::any_io_executor& ex);

  // Starts driving `easy` for `transfer`; false when curl refuses it.
  bool add(CURL* easy, std::shared_ptr<Transfer> transfer);
  // Stops driving `easy` (curl_multi_remove_handle); the caller frees it.
  void remove(CURL* easy);
  // Hands finished transfers their results.
  void drain();

 private:
  struct Watch {
    Watch(boost::asio::posix::stream_descriptor d, std::uint64_t i) : sock(std::move(d)), id(i) {}
    boost::asio::posix::stream_descriptor sock;  // curl's socket; released, never closed, by us
    std::uint64_t id;  // tells a watch from a later one on a reused descriptor number
    int wanted = 0;    // CURL_POLL_IN / CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
  };

  static int socket_callback(CURL* easy, curl_socket_t s, int what, void* self, void* socketp);
  static int timer_callback(CURLM* multi, long timeout_ms, void* self);

  int on_socket(curl_socket_t s, int what);
  int on_timer(long timeout_ms);
  void arm(curl_socket_t s, Watch& w);
  void on_ready(curl_socket_t s, std::uint64_t id, int direction, const boost::system::error_code& ec);
  void act(curl_socket_t s, int events);
  void forget(curl_socket_t s);

  CURLM* multi_ = nullptr;       // set with strand_
  std::mutex bind_mu_;            // guards the first binding of strand_ and timer_
  std::optional<Strand> strand_;  // set once
  std::optional<boost::asio::steady_timer> timer_;
  std::unordered_map<curl_socket_t, std::unique_ptr<Watch>> watches_;
  std::uint64_t next_watch_id_ = 0;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers_;  // those in the multi handle
};

}  // namespace corvane::net::detail
