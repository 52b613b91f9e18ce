#include "webserver/stream_services.h"

#include <unistd.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cerrno>
#include <cstring>

#include "config/resolve/descriptions.h"
#include "runtime/blocking.h"
#include "runtime/task.h"
#include "state/upload_store.h"
#include "webserver/json_reply.h"
#include "webserver/socket_session.h"
#include "webserver/upload_handlers.h"

// Operands of co_await are named first: g++ 12 destroys temporaries of a
// co_await expression twice.

namespace corvane::webserver {
namespace {

using remote::LocalRequest;
using remote::LocalResponse;

// An open file's bytes, one piece at a time off the event loop.
class FileBody final : public remote::ReplyBody {
 public:
  FileBody(util::Fd fd, std::uint64_t length) : fd_(std::move(fd)), left_(length) {}

  runtime::Awaitable<std::expected<std::optional<std::string>, std::string>> next() override {
    using Result = std::expected<std::optional<std::string>, std::string>;
    if (left_ == 0) co_return Result{std::nullopt};
    auto read = [this]() -> Result {
      std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(left_, Response::kFileChunk)), '\0');
      const ssize_t n = ::read(fd_.get(), piece.data(), piece.size());
      if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
      if (n == 0) return std::unexpected(std::string("the file ended early"));
      piece.resize(static_cast<std::size_t>(n));
      left_ -= static_cast<std::uint64_t>(n);
      return piece;
    };
    co_return co_await runtime::spawn_blocking(std::move(read));
  }

 private:
  util::Fd fd_;
  std::uint64_t left_;
};

LocalResponse to_local(Response r) {
  LocalResponse out;
  out.status = r.status;
  if (auto type = r.header("Content-Type")) out.content_type = std::string(*type);
  if (auto length = r.header("Content-Length")) {
    out.content_length = std::string(*length);
  } else {
    out.content_length = std::to_string(r.body_file ? r.body_length : r.body.size());
  }
  if (r.body_file) {
    out.body = std::make_unique<FileBody>(std::move(r.body_file), r.body_length);
  } else {
    out.body = std::make_unique<remote::FixedBody>(std::move(r.body));
  }
  return out;
}

Request to_request(const LocalRequest& local) {
  Request r{local.method, local.target, {}, {}};
  for (const auto& [name, value] : local.headers) r.headers.push_back({name, value});
  return r;
}

// The three routes a peer reaches, in this order, and an empty 404 for
// anything else: GET "/images/{id}", the upload routes, the conversation
// routes. No token: the peer is a device of this account.
Response local_route(const WebState& state, const Request& request) {
  const bool image = request.method == "GET" && request.path().starts_with("/images/") &&
                     request.path().size() > std::string_view("/images/").size();
  if (state.uploads && (image || request.path().starts_with("/api/uploads"))) {
    if (auto answer = state.uploads(request)) return std::move(*answer);
  }
  if (state.conversations) {
    if (auto answer = state.conversations(request)) return std::move(*answer);
  }
  Response none;
  none.status = 404;
  return none;
}

// The upload store as the stream server's sink: each piece written on the
// blocking pool, a failed body's staging folder removed there too.
class StoreSink final : public remote::UploadSink {
 public:
  explicit StoreSink(std::unique_ptr<state::UploadWriter> writer) : writer_(std::move(writer)) {}

  runtime::Awaitable<std::optional<LocalResponse>> write(std::string piece) override {
    auto wrote = co_await runtime::spawn_blocking([&] { return writer_->write(piece); });
    if (wrote) co_return std::nullopt;
    co_await discard();
    using Stored = std::expected<storage::Attachment, state::AttachError>;
    co_return to_local(upload_outcome(Stored(std::unexpected(std::move(wrote.error())))));
  }

  runtime::Awaitable<LocalResponse> finish() override {
    auto stored = co_await runtime::spawn_blocking([&] { return writer_->finish(); });
    co_await discard();
    co_return to_local(upload_outcome(stored));
  }

  // The refusal a browser's upload would get here, with the reason: 413
  // for a body past the limit, 408 for one that stalled, 400 otherwise.
  runtime::Awaitable<LocalResponse> fail(remote::BodyFailure failure) override {
    co_await discard();
    unsigned status = 400;
    if (failure.outcome == remote::UploadBodyOutcome::TooLarge) status = 413;
    if (failure.outcome == remote::UploadBodyOutcome::Stalled) status = 408;
    co_return to_local(with_length(json_error(status, failure.reason)));
  }

 private:
  runtime::Awaitable<void> discard() {
    if (!writer_) co_return;
    auto drop = [&] { writer_.reset(); };
    co_await runtime::spawn_blocking(std::move(drop));
  }

  std::unique_ptr<state::UploadWriter> writer_;
};

runtime::Awaitable<remote::UploadStart> begin_upload(WebState state, LocalRequest local) {
  if (!state.upload_store) co_return to_local(local_route(WebState{}, to_request(local)));
  const Request request = to_request(local);
  const auto& store = *state.upload_store;
  auto checked =
      check_upload(store, {request.query(), request.header("content-type"), request.header("content-length")});
  if (auto* refused = std::get_if<Response>(&checked)) co_return to_local(std::move(*refused));
  const auto& plan = std::get<UploadPlan>(checked);
  auto open = [&] { return state::UploadWriter::open(store, plan.convo, plan.name, plan.declared); };
  auto opened = co_await runtime::spawn_blocking(std::move(open));
  if (!opened) {
    using Stored = std::expected<storage::Attachment, state::AttachError>;
    co_return to_local(upload_outcome(Stored(std::unexpected(std::move(opened.error())))));
  }
  co_return std::make_unique<StoreSink>(std::make_unique<state::UploadWriter>(std::move(*opened)));
}

// The attach stream's halves as the socket session's source and sink.
class StreamSource final : public SocketSource {
 public:
  explicit StreamSource(remote::AttachSource& source) : source_(source) {}
  runtime::Awaitable<std::optional<SocketFrame>> next() override {
    auto text = co_await source_.next();
    if (!text) co_return std::nullopt;
    co_return SocketFrame{SocketFrame::Kind::Text, std::move(*text)};
  }

 private:
  remote::AttachSource& source_;
};

class StreamSink final : public SocketSink {
 public:
  explicit StreamSink(remote::AttachSink& sink) : sink_(sink) {}
  runtime::Awaitable<bool> send_text(std::string text) override {
    if (abandoned_) co_return false;
    auto sent = co_await sink_.send_text(std::move(text));
    co_return sent.has_value();
  }
  // The cloud actor keeps the session alive: pings and the close frame
  // send nothing, and the stream ends when it is dropped.
  runtime::Awaitable<bool> send_ping() override { co_return !abandoned_; }
  runtime::Awaitable<void> close() override { co_return; }
  void abandon() override { abandoned_ = true; }

 private:
  remote::AttachSink& sink_;
  bool abandoned_ = false;
};

}  // namespace

std::shared_ptr<const remote::StreamServices> stream_services(const WebState& state) {
  auto services = std::make_shared<remote::StreamServices>();
  if (state.deps && state.socket_context) {
    services->attach = [context = state.socket_context](remote::AttachSource& source, remote::AttachSink& sink,
                                                        const cloud::DeviceId&) -> runtime::Awaitable<void> {
      StreamSource in(source);
      StreamSink out(sink);
      co_await serve_socket(in, out, context, true);
    };
  }
  services->profiles = [deps = state.deps] {
    std::vector<cloud::ProfileInfo> listed;
    if (!deps || !deps->config) return listed;
    for (const auto& info : config::catalog_infos(deps->config->catalog)) {
      if (info.machine) continue;
      if (deps->pinned_profile && info.name != *deps->pinned_profile) continue;
      listed.push_back({info.name, std::string(config::to_string(info.color))});
    }
    return listed;
  };
  services->serve_request = [state](LocalRequest local) -> runtime::Awaitable<LocalResponse> {
    auto route = [&] { return local_route(state, to_request(local)); };
    auto answer = co_await runtime::spawn_blocking(std::move(route));
    co_return to_local(std::move(answer));
  };
  services->begin_upload = [state](LocalRequest local) { return begin_upload(state, std::move(local)); };
  if (state.upload_store) services->upload_limit = state.upload_store->limits.max_file_bytes();
  return services;
}

cloud::InboundStreamHandler cloud_inbound(const WebState& state, const boost::asio::any_io_executor& executor) {
  return [services = stream_services(state), executor](const cloud::DeviceId& peer, const cloud::stream::Op& op,
                                                       std::shared_ptr<cloud::CloudStream> stream) {
    (void)runtime::spawn(executor, remote::serve_stream(services, peer, op, std::move(stream)));
  };
}

}  // namespace corvane::webserver
