/*
 * Drives one HTTP request through libcurl, with a fresh easy handle for each hop, and turns curl's
 * callbacks into events for the consumer. start() sets the overall timer and begins the first hop;
 * on_header_line gathers a head, then either passes it on or records a redirect or failure and
 * stops curl. on_done frees the handle and reads what the callbacks left in failure_ and next_hop_
 * to choose between another hop and the end. on_body counts bytes in the shared Flow and pauses
 * curl when too many wait, until resume(). done_ marks the end: late timer handlers and on_done
 * check it and send nothing more.
 */
#include "net/transfer.h"

#include <charconv>
#include <limits>

#include "log/log.h"
#include "net/curl_lib.h"

namespace corvane::net::detail {

namespace {

constexpr std::string_view kLog = "corvane::http";

// curl reads a connect time-out of 0 as its own 300 s default; "none" is
// spelled as a time no connection attempt lasts.
constexpr long kNoConnectTimeoutMs = 100L * 24 * 60 * 60 * 1000;

// Longer waits count as none (and would overflow the clock's arithmetic).
std::optional<std::chrono::milliseconds> usable(std::optional<std::chrono::milliseconds> d) {
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365 * 40);
  // Zero and negative times also become nullopt, so the timer code needs only one test for "no
  // limit".
  if (!d || d->count() <= 0 || *d > kLongest) return std::nullopt;
  return d;
}

// curl takes a returned count other than the one it passed as an error and ends the transfer,
// which is how on_header_line's false stops a hop.
size_t header_callback(char* data, size_t size, size_t count, void* self) {
  const size_t n = size * count;
  return static_cast<Transfer*>(self)->on_header_line(std::string_view(data, n)) ? n : 0;
}

size_t write_callback(char* data, size_t size, size_t count, void* self) {
  return static_cast<Transfer*>(self)->on_body(data, size * count);
}

int prereq_callback(void* self, char*, char*, int, int) {
  static_cast<Transfer*>(self)->on_request_ready();
  return CURL_PREREQFUNC_OK;
}

// A non-zero return would abort the transfer; this callback only observes.
int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  static_cast<Transfer*>(self)->on_progress(uploaded);
  return 0;
}

CURLcode ssl_ctx_callback(CURL*, void* ssl_ctx, void* self) {
  return static_cast<Transfer*>(self)->on_ssl_ctx(ssl_ctx);
}

// Reached only when no callback recorded a cause of its own. Codes not listed, such as
// CURLE_RECV_ERROR, become Transport.
Error::Code code_of(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Error::Code::Connect;
    case CURLE_OPERATION_TIMEDOUT:  // the only time-out curl itself is given
      return Error::Code::ConnectTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return Error::Code::Tls;
    case CURLE_BAD_CONTENT_ENCODING:
      return Error::Code::Decode;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error::Code::InvalidRequest;
    default:
      return Error::Code::Transport;
  }
}

std::string_view trim_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "HTTP/1.1 200 OK", "HTTP/2 404": the status code, or 0.
int parse_status(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  int status = 0;
  // Reads at most three characters and wants all three to be digits: "HTTP/1.1 200 OK" gives 200,
  // while "HTTP/2 20" stops after two and gives 0. on_header_line treats 0 like an interim status
  // and does not pass that head on.
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), status);
  return ec == std::errc() && end == rest.data() + 3 ? status : 0;
}

std::string header_line(const Header& h) {
  // curl drops "Name:" with nothing after it; "Name;" sends an empty value.
  return h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
}

}  // namespace

// The initializers read options_, not the parameter, which has been moved from by then; this
// relies on options_ being declared before the time-outs. A request's own time limit wins even
// when it is 0: with 0 in the request and 30000 ms in the options, usable() yields none and no
// deadline runs.
Transfer::Transfer(std::weak_ptr<CurlEngine> engine, Strand strand, std::shared_ptr<const ClientOptions> options,
                   Request request, runtime::UnboundedSender<Event> events, std::shared_ptr<Flow> flow)
    : engine_(std::move(engine)),
      options_(std::move(options)),
      events_(std::move(events)),
      flow_(std::move(flow)),
      read_timeout_(usable(options_->read_timeout)),
      time_limit_(usable(request.time_limit ? request.time_limit : options_->time_limit)),
      max_body_(request.max_body_bytes),
      hop_{std::move(request.method), std::move(request.url), std::move(request.headers), std::move(request.body)},
      idle_(strand),
      deadline_(strand) {}

Transfer::~Transfer() { drop_easy(); }

void Transfer::start() {
  // Set once here and not in begin_hop, so the limit spans the whole redirect chain.
  if (time_limit_) {
    deadline_.expires_after(*time_limit_);
    // The weak pointer keeps a waiting timer from prolonging the transfer's life. done_ is tested
    // besides ec because a handler already queued when the timer is cancelled still runs without
    // an error.
    deadline_.async_wait([self = weak_from_this()](const boost::system::error_code& ec) {
      auto t = self.lock();
      if (ec || !t || t->done_) return;
      t->fail(t->make_error(Error::Code::TimedOut,
                            "request timed out after " + std::to_string(t->time_limit_->count()) + " ms"));
    });
  }
  begin_hop();
}

// Clears what belongs to a single hop. head_sent_ and body_bytes_ need no reset, since a hop that
// is followed by another is stopped before its head or body is passed on.
void Transfer::begin_hop() {
  // The new number makes on_idle ignore a wait left from the previous hop, even one whose handler
  // cancel() came too late for.
  ++hop_count_;
  idle_.cancel();
  idle_armed_ = false;
  request_started_ = false;
  reading_ = false;
  status_ = 0;
  head_fields_.clear();
  next_hop_.reset();
  // curl may leave the buffer untouched on an error, and on_done would then report the previous
  // hop's text.
  error_buffer_[0] = '\0';
  auto parts = parse_url(hop_.url);
  where_ = hop_.method + " " + (parts ? parts->redacted : std::string("(invalid URL)")) + ": ";
  log::debug(kLog, "{}{}", where_, redirects_ == 0 ? "sending" : "following redirect");

  auto engine = engine_.lock();
  if (!engine) return;
  if (!make_easy()) {
    drop_easy();
    finish(make_error(Error::Code::Transport, "could not set up the transfer"));
    return;
  }
  // The engine receives a shared pointer, so start() must be called on a transfer owned by a
  // shared_ptr. When add() fails the handle is not in the engine, hence drop_easy() and not
  // release_easy().
  if (!engine->add(easy_, shared_from_this())) {
    drop_easy();
    finish(make_error(Error::Code::Transport, "could not start the transfer"));
  }
}

bool Transfer::make_easy() {
  easy_ = curl::api().easy_init();
  if (easy_ == nullptr) return false;
  CURL* e = easy_;
  bool ok = true;
  // The first failing option makes ok false and the rest are skipped; begin_hop then drops the
  // half-built handle. Numbers need the exact type curl expects (1L, not 1), as easy_setopt is
  // variadic and converts nothing.
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl::api().easy_setopt(e, option, value) == CURLE_OK; };

  set(CURLOPT_URL, hop_.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_ACCEPT_ENCODING, "");  // every decoder curl has: gzip, deflate, br, zstd
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_HEADERFUNCTION, &header_callback);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &write_callback);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_PREREQFUNCTION, &prereq_callback);
  set(CURLOPT_PREREQDATA, this);
  set(CURLOPT_NOPROGRESS, 0L);  // the progress callback tells when the body is out
  set(CURLOPT_XFERINFOFUNCTION, &progress_callback);
  set(CURLOPT_XFERINFODATA, this);
  long connect_ms = kNoConnectTimeoutMs;
  if (options_->connect_timeout && options_->connect_timeout->count() > 0) {
    connect_ms = static_cast<long>(std::min<std::int64_t>(options_->connect_timeout->count(), kNoConnectTimeoutMs));
  }
  set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  // on_ssl_ctx calls the hook without testing it, so the callback is installed only when there is
  // one.
  if (options_->tls_hook) {
    set(CURLOPT_SSL_CTX_FUNCTION, &ssl_ctx_callback);
    set(CURLOPT_SSL_CTX_DATA, this);
  }

  // Method and body. curl sends "Accept: */*" unless the request has Accept.
  upload_size_ = 0;
  // HEAD is tested first: a body given with it is not sent, and upload_size_ stays 0.
  if (hop_.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (hop_.body || hop_.method == "POST") {
    // Static because curl keeps the pointer without copying the bytes. The same holds for
    // hop_.body, which must stay unchanged until the handle is freed.
    static const char kNoBody[] = "";
    // A POST without a body still sets an empty one of size 0; with no data pointer curl would try
    // to read the body from a read callback.
    upload_size_ = static_cast<curl_off_t>(hop_.body ? hop_.body->size() : 0);
    set(CURLOPT_POSTFIELDSIZE_LARGE, upload_size_);
    set(CURLOPT_POSTFIELDS, hop_.body ? hop_.body->c_str() : kNoBody);
    // Setting POSTFIELDS turns the request into a POST, so a PUT or PATCH with a body has to put
    // its own name back.
    if (hop_.method != "POST") set(CURLOPT_CUSTOMREQUEST, hop_.method.c_str());
  } else if (hop_.method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, hop_.method.c_str());
  }

  std::vector<std::string> lines;
  for (const auto& h : hop_.headers) lines.push_back(header_line(h));
  if (options_->user_agent && !hop_.headers.contains("user-agent")) lines.push_back("User-Agent: " + *options_->user_agent);
  // curl would announce large bodies with "Expect: 100-continue" and label
  // any body a form; the request says what it sends.
  if (!hop_.headers.contains("expect")) lines.emplace_back("Expect:");
  if ((hop_.body || hop_.method == "POST") && !hop_.headers.contains("content-type")) lines.emplace_back("Content-Type:");
  for (const auto& line : lines) {
    // slist_append copies the line, so the local strings may go. On failure it returns null and
    // leaves the old list intact; header_list_ still points to it and drop_easy() frees it.
    curl_slist* grown = curl::api().slist_append(header_list_, line.c_str());
    if (grown == nullptr) return false;
    header_list_ = grown;
  }
  set(CURLOPT_HTTPHEADER, header_list_);
  return ok;
}

// For a handle the engine holds: curl requires an easy handle to leave its multi handle before
// cleanup. A second call finds easy_ null and does nothing.
void Transfer::release_easy() {
  if (easy_ == nullptr) return;
  if (auto engine = engine_.lock()) engine->remove(easy_);
  drop_easy();
}

// The handle goes before the header list it refers to. Both pointers are nulled, so the destructor
// can call this again after an earlier release.
void Transfer::drop_easy() {
  if (easy_ != nullptr) curl::api().easy_cleanup(easy_);
  easy_ = nullptr;
  curl::api().slist_free_all(header_list_);
  header_list_ = nullptr;
}

// where_ is that of the current hop, so an error after a redirect names the address that failed,
// not the one first asked for.
Error Transfer::make_error(Error::Code code, std::string message) const {
  return Error{code, std::move(message), where_};
}

void Transfer::on_done(CURLcode result) {
  // Comes first because curl still points into hop_ (the body, for one), which is replaced below,
  // and because begin_hop() overwrites easy_.
  release_easy();
  if (done_) return;
  // A callback that stops curl makes it report a general error such as CURLE_WRITE_ERROR. failure_
  // and next_hop_ hold the real reason, so both are looked at before result; otherwise every
  // redirect would end as a Transport error.
  if (failure_) {
    finish(std::move(failure_));
    return;
  }
  if (next_hop_) {
    hop_ = std::move(*next_hop_);
    ++redirects_;
    begin_hop();
    return;
  }
  if (result != CURLE_OK) {
    std::string detail = error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl::api().easy_strerror(result);
    const Error::Code code = code_of(result);
    if (code == Error::Code::ConnectTimeout) detail = "connect timed out: " + detail;
    finish(make_error(code, std::move(detail)));
    return;
  }
  finish(std::nullopt);
}

// Ends the transfer from a timer, outside curl's callbacks. Inside a callback failure_ is set
// instead, since curl does not allow a handle to be freed there.
void Transfer::fail(Error error) {
  if (done_) return;
  release_easy();
  finish(std::move(error));
}

void Transfer::finish(std::optional<Error> error) {
  done_ = true;
  idle_.cancel();
  deadline_.cancel();
  // curl can succeed without a final head having been passed on; the consumer then gets an error
  // and not an end without a head.
  if (!error && !head_sent_) error = make_error(Error::Code::Transport, "the server sent no response");
  if (error) log::debug(kLog, "{}", error->to_string());
  (void)events_.send(EndEvent{std::move(error)});
}

void Transfer::abort() {
  if (done_) return;
  done_ = true;
  idle_.cancel();
  deadline_.cancel();
  release_easy();
}

void Transfer::resume() {
  auto engine = engine_.lock();
  if (!engine || !paused_ || easy_ == nullptr || done_) return;
  // Cleared before easy_pause, which may call on_body at once and set it again; clearing it
  // afterwards would lose that second pause.
  paused_ = false;
  // Restarts the idle span, so the time the consumer spent catching up is not held against the
  // server.
  touch();
  curl::api().easy_pause(easy_, CURLPAUSE_CONT);  // may hand over the held piece, and pause again
  arm_idle();
  engine->drain();
}

bool Transfer::on_header_line(std::string_view raw) {
  touch();
  start_reading();  // also when the server answers before it has the whole body
  if (head_sent_) return true;  // trailers
  const std::string_view line = trim_line_end(raw);
  if (line.starts_with("HTTP/")) {
    status_ = parse_status(line);
    // A new status line drops the fields of the head before it, so those of a 103 do not end up in
    // the final 200.
    head_fields_.clear();
    return true;
  }
  if (!line.empty()) {
    // "X-A: one" followed by a line holding a tab and "two" becomes "one two". Lines that neither
    // continue a field nor contain a colon are skipped.
    if ((line.front() == ' ' || line.front() == '\t') && !head_fields_.empty()) {
      head_fields_.back().value += " ";  // an obsolete folded continuation
      head_fields_.back().value += trim_blanks(line);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      head_fields_.push_back(Header{std::string(trim_blanks(line.substr(0, colon))),
                                    std::string(trim_blanks(line.substr(colon + 1))), false});
    }
    return true;
  }
  if (status_ < 200) return true;  // an interim head (100 Continue): the real one follows

  Headers headers;
  for (auto& f : head_fields_) headers.add(std::move(f.name), std::move(f.value));
  head_fields_.clear();
  // Three outcomes: an error (the redirect cannot be followed), a hop to follow, or an empty
  // optional, which makes this the final response.
  auto next = next_hop(hop_, status_, headers.get("location"), redirects_);
  if (!next) {
    failure_ = make_error(next.error().code, next.error().message);
    return false;  // curl stops the hop; on_done reports
  }
  if (*next) {
    next_hop_ = std::move(**next);
    return false;  // the redirect's own body is not wanted
  }
  head_sent_ = true;
  log::debug(kLog, "{}status {}", where_, status_);
  (void)events_.send(HeadEvent{status_, std::move(headers), without_credentials(hop_.url)});
  return true;
}

std::size_t Transfer::on_body(const char* data, std::size_t size) {
  touch();
  // curl decodes before calling, so the limit counts decoded bytes. With a limit of 10, exactly 10
  // bytes pass and an 11th fails the transfer; the piece that crosses the limit is not sent at
  // all.
  if (max_body_ && body_bytes_ + size > *max_body_) {
    failure_ = make_error(Error::Code::BodyTooLarge,
                          "response body exceeds the limit of " + std::to_string(*max_body_) + " bytes");
    return 0;
  }
  {
    std::lock_guard lock(flow_->mu);
    // Tested before adding, so the total may pass kPauseAt by one piece: at 1048575 bytes a piece
    // of 16384 is still taken, giving 1064959, and the next one pauses. A paused piece is counted
    // nowhere, so its second delivery is not counted twice.
    if (flow_->buffered >= Flow::kPauseAt) {
      // curl keeps this piece and hands it over again on resume().
      flow_->paused = true;
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Added before the chunk is sent, so the consumer cannot take bytes that are not yet counted.
    flow_->buffered += size;
  }
  body_bytes_ += size;
  (void)events_.send(ChunkEvent{std::string(data, size)});
  return size;
}

void Transfer::on_request_ready() {
  request_started_ = true;
  // With nothing to upload the wait for the answer begins at once; otherwise on_progress starts
  // it.
  if (upload_size_ == 0) start_reading();
}

void Transfer::on_progress(curl_off_t uploaded) {
  // Without request_started_ a GET would pass at once (0 >= 0) and the read time-out would run
  // while still connecting.
  if (request_started_ && uploaded >= upload_size_) start_reading();
}

void Transfer::start_reading() {
  if (reading_) return;
  reading_ = true;
  touch();
  arm_idle();
}

CURLcode Transfer::on_ssl_ctx(void* ssl_ctx) {
  auto r = options_->tls_hook(static_cast<ssl_ctx_st*>(ssl_ctx));
  if (r) return CURLE_OK;
  // curl would report only a general code, so the hook's own message is kept for on_done.
  failure_ = make_error(Error::Code::Tls, "TLS set-up refused: " + r.error());
  return CURLE_ABORTED_BY_CALLBACK;
}

// Keeps at most one wait pending per hop. Arriving data only moves last_activity_ and does not
// touch the timer, which spares a cancel and a new wait for each piece.
void Transfer::arm_idle() {
  if (!read_timeout_ || !reading_ || idle_armed_ || done_) return;
  idle_armed_ = true;
  idle_.expires_at(last_activity_ + *read_timeout_);
  idle_.async_wait([self = weak_from_this(), hop = hop_count_](const boost::system::error_code& ec) {
    auto t = self.lock();
    if (ec || !t) return;
    t->on_idle(hop);
  });
}

void Transfer::on_idle(std::uint64_t hop) {
  if (hop != hop_count_ || done_) return;  // a wait of an earlier hop
  idle_armed_ = false;
  if (paused_) return;  // the consumer lags, not the server; resume() re-arms
  // With a 30 s time-out armed at 0 s and a piece arriving at 20 s, the timer fires at 30 s, finds
  // the span runs to 50 s and waits again until then.
  if (Clock::now() < last_activity_ + *read_timeout_) {
    arm_idle();  // something arrived meanwhile: wait for the rest of the span
    return;
  }
  fail(make_error(Error::Code::ReadTimeout,
                  "read timed out: nothing received for " + std::to_string(read_timeout_->count()) + " ms"));
}

}  // namespace corvane::net::detail
