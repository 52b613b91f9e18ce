#include "net/curl_engine.h"

#include <boost/asio/error.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "net/curl_lib.h"
#include "net/transfer.h"

namespace corvane::net::detail {

namespace asio = boost::asio;

namespace {

[[noreturn]] void stop_program(const char* what) {
  std::fprintf(stderr, "corvane: cannot start the HTTP client: %s\n", what);
  std::abort();
}

void start_curl() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl::api().global_init(CURL_GLOBAL_DEFAULT); });
  // The global set-up includes OpenSSL's; without it no client works.
  if (result != CURLE_OK) stop_program(curl::api().easy_strerror(result));
}

}  // namespace

CurlEngine::CurlEngine() = default;

CurlEngine::~CurlEngine() {
  if (multi_ == nullptr) return;  // never sent a request
  // Nothing may call back into a half-destroyed engine.
  curl::api().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
  curl::api().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
  for (auto& [easy, transfer] : transfers_) {
    curl::api().multi_remove_handle(multi_, easy);
    transfer->drop_easy();
  }
  transfers_.clear();
  for (auto& [s, w] : watches_) {
    w->sock.release();  // the descriptor is curl's to close
  }
  watches_.clear();
  curl::api().multi_cleanup(multi_);
}

Strand CurlEngine::strand(const asio::any_io_executor& ex) {
  std::lock_guard lock(bind_mu_);
  if (!strand_) {
    // curl (and OpenSSL with it) is set up by the first request, not at
    // start: a session may never send one, and a server answers sooner.
    start_curl();
    multi_ = curl::api().multi_init();
    if (multi_ == nullptr) stop_program("curl_multi_init failed");
    curl::api().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlEngine::socket_callback);
    curl::api().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl::api().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlEngine::timer_callback);
    curl::api().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // A task's executor is a strand of its own: bind to what is under it.
    asio::any_io_executor base = ex;
    if (const auto* s = ex.target<Strand>()) base = s->get_inner_executor();
    strand_.emplace(asio::make_strand(base));
    timer_.emplace(*strand_);
  }
  return *strand_;
}

bool CurlEngine::add(CURL* easy, std::shared_ptr<Transfer> transfer) {
  transfers_[easy] = std::move(transfer);
  if (curl::api().multi_add_handle(multi_, easy) != CURLM_OK) {
    transfers_.erase(easy);
    return false;
  }
  return true;
}

void CurlEngine::remove(CURL* easy) {
  curl::api().multi_remove_handle(multi_, easy);
  transfers_.erase(easy);
}

void CurlEngine::drain() {
  int left = 0;
  while (CURLMsg* msg = curl::api().multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;  // msg is invalid once the handle is removed
    const CURLcode result = msg->data.result;
    auto it = transfers_.find(easy);
    if (it == transfers_.end()) continue;
    auto transfer = it->second;  // stays alive while it removes itself
    transfer->on_done(result);
  }
}

int CurlEngine::socket_callback(CURL*, curl_socket_t s, int what, void* self, void*) {
  return static_cast<CurlEngine*>(self)->on_socket(s, what);
}

int CurlEngine::timer_callback(CURLM*, long timeout_ms, void* self) {
  return static_cast<CurlEngine*>(self)->on_timer(timeout_ms);
}

int CurlEngine::on_socket(curl_socket_t s, int what) {
  if (what == CURL_POLL_REMOVE) {
    forget(s);
    return 0;
  }
  auto it = watches_.find(s);
  if (it == watches_.end()) {
    boost::system::error_code ec;
    asio::posix::stream_descriptor d(*strand_);
    d.assign(s, ec);
    if (ec) return -1;
    it = watches_.emplace(s, std::make_unique<Watch>(std::move(d), ++next_watch_id_)).first;
  }
  it->second->wanted = what;
  arm(s, *it->second);
  return 0;
}

int CurlEngine::on_timer(long timeout_ms) {
  if (timeout_ms < 0) {
    timer_->cancel();
    return 0;
  }
  // curl must not be called from inside its own callback: even a zero wait
  // goes through the timer.
  timer_->expires_after(std::chrono::milliseconds(timeout_ms));
  timer_->async_wait([self = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto engine = self.lock()) engine->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void CurlEngine::arm(curl_socket_t s, Watch& w) {
  const auto wait = [&](asio::posix::descriptor_base::wait_type type, int direction) {
    w.sock.async_wait(type, [self = weak_from_this(), s, id = w.id, direction](const boost::system::error_code& ec) {
      if (auto engine = self.lock()) engine->on_ready(s, id, direction, ec);
    });
  };
  if ((w.wanted & CURL_POLL_IN) != 0 && !w.reading) {
    w.reading = true;
    wait(asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
  }
  if ((w.wanted & CURL_POLL_OUT) != 0 && !w.writing) {
    w.writing = true;
    wait(asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
  }
}

void CurlEngine::on_ready(curl_socket_t s, std::uint64_t id, int direction, const boost::system::error_code& ec) {
  auto it = watches_.find(s);
  if (it == watches_.end() || it->second->id != id) return;  // forgotten meanwhile
  Watch& w = *it->second;
  (direction == CURL_CSELECT_IN ? w.reading : w.writing) = false;
  if (ec == asio::error::operation_aborted) return;
  // Asio's reactor is edge-triggered: wait again before curl reads, so data
  // that lands after curl's last read still wakes us.
  arm(s, w);
  act(s, ec ? CURL_CSELECT_ERR : direction);
}

void CurlEngine::act(curl_socket_t s, int events) {
  int running = 0;
  curl::api().multi_socket_action(multi_, s, events, &running);
  drain();
}

void CurlEngine::forget(curl_socket_t s) {
  auto it = watches_.find(s);
  if (it == watches_.end()) return;
  it->second->sock.release();  // cancels its waits; curl closes the socket
  watches_.erase(it);
}

}  // namespace corvane::net::detail
