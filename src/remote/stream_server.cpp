#include "remote/stream_server.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/saturating.h"
#include "util/uuid.h"

// Operands of co_await are named first: g++ 12 destroys temporaries of a
// co_await expression twice.

namespace corvane::remote {
namespace {

namespace msg = cloud::stream::msg;
namespace op = cloud::stream::op;
using cloud::stream::StreamMsg;

std::string uuid_text(const cloud::stream::ConversationId& id) { return util::Uuid(id).to_string(); }

bool header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

runtime::Awaitable<void> reset(cloud::CloudStream& stream, std::uint16_t code) {
  StreamMsg m = msg::Reset{code};
  (void)co_await stream.send_timed(std::move(m), kReplySendLimit);
}

struct BodyRead {
  UploadBodyOutcome outcome;
  std::optional<LocalResponse> answer;  // HandlerStopped: the route's answer
  std::string reason;                   // a failure's, for the route
};

BodyRead failed(UploadBodyOutcome outcome, std::string reason) {
  return BodyRead{outcome, std::nullopt, std::move(reason)};
}

// The upload's body from the stream into the route. Every wait has its
// limit, so a peer that stops sending costs this device one task for at
// most two minutes.
runtime::Awaitable<BodyRead> read_upload_body(cloud::CloudStream& stream, UploadSink& sink, std::uint64_t limit) {
  std::uint64_t received = 0;
  cloud::stream::CreditCounter credit;
  for (;;) {
    auto got = co_await stream.next_timed(kUploadReceiveLimit);
    if (!got) co_return failed(UploadBodyOutcome::Stalled, "upload body stalled");
    if (!*got) co_return failed(UploadBodyOutcome::PeerClosed, "upload stream closed");
    StreamMsg& m = **got;
    if (auto* data = std::get_if<msg::Data>(&m)) {
      const std::uint64_t n = data->bytes.size();
      received = util::saturating_add(received, n);
      if (received > limit) co_return failed(UploadBodyOutcome::TooLarge, "upload exceeds the configured max_file_mb");
      const auto owed = credit.take(n);
      std::string piece(data->bytes.begin(), data->bytes.end());
      auto answer = co_await sink.write(std::move(piece));
      if (answer) co_return BodyRead{UploadBodyOutcome::HandlerStopped, std::move(answer), {}};
      if (owed) {
        StreamMsg m = *owed;
        auto sent = co_await stream.send_timed(std::move(m), kReplySendLimit);
        if (!sent) co_return failed(UploadBodyOutcome::Stalled, "upload body stalled");
      }
      continue;
    }
    if (std::holds_alternative<msg::End>(m)) co_return BodyRead{UploadBodyOutcome::Complete, std::nullopt, {}};
    if (std::holds_alternative<msg::Reset>(m)) co_return failed(UploadBodyOutcome::PeerClosed, "peer reset the upload");
    co_return failed(UploadBodyOutcome::ProtocolFault, "protocol fault in upload body");
  }
}

// An answer given before the peer's body ended: the answer whole, then a
// reset behind it, so that the peer stops sending what nobody reads and
// the stream leaves both tables. The peer has read the answer's End by
// the time it meets the reset; one whose body had ended meets none.
runtime::Awaitable<void> answer_early(cloud::CloudStream& stream, LocalResponse answer, std::uint16_t code) {
  co_await send_response(stream, std::move(answer));
  co_await reset(stream, code);
}

runtime::Awaitable<void> serve_upload(const StreamServices& services, op::Upload upload, cloud::CloudStream& stream) {
  const std::uint64_t limit = services.upload_limit;
  if (upload.length && *upload.length > limit) co_return co_await reset(stream, 3);
  auto request = build_upload_request(upload);
  if (!request || !services.begin_upload) co_return co_await reset(stream, 4);
  auto started = co_await services.begin_upload(std::move(*request));
  if (auto* refused = std::get_if<LocalResponse>(&started)) {
    // The route answered from the head: the body is never read.
    co_return co_await answer_early(stream, std::move(*refused), cloud::stream::reset_code::kCancelled);
  }
  auto sink = std::get<std::unique_ptr<UploadSink>>(std::move(started));
  auto read = co_await read_upload_body(stream, *sink, limit);
  BodyFailure failure{read.outcome, std::move(read.reason)};
  switch (read.outcome) {
    case UploadBodyOutcome::Complete: {
      auto answer = co_await sink->finish();
      co_return co_await send_response(stream, std::move(answer));
    }
    case UploadBodyOutcome::HandlerStopped:
      co_return co_await answer_early(stream, std::move(*read.answer), cloud::stream::reset_code::kCancelled);
    case UploadBodyOutcome::PeerClosed: {
      (void)co_await sink->fail(std::move(failure));
      co_return;
    }
    case UploadBodyOutcome::TooLarge:
    case UploadBodyOutcome::Stalled: {
      // The peer is still there to hear why.
      const std::uint16_t code = read.outcome == UploadBodyOutcome::TooLarge ? cloud::stream::reset_code::kTooLarge
                                                                             : cloud::stream::reset_code::kCancelled;
      auto refusal = co_await sink->fail(std::move(failure));
      co_return co_await answer_early(stream, std::move(refusal), code);
    }
    case UploadBodyOutcome::ProtocolFault: {
      // The stray Head stands where the reply's would: only a reset fits.
      (void)co_await sink->fail(std::move(failure));
      co_return co_await reset(stream, cloud::stream::reset_code::kProtocolError);
    }
  }
}

runtime::Awaitable<void> reply_with(const StreamServices& services, const cloud::stream::Op& op,
                                    cloud::CloudStream& stream) {
  auto request = build_request(op);
  if (!request || !services.serve_request) {
    co_return co_await send_response(stream, LocalResponse::text(500, "bad op"));
  }
  auto response = co_await services.serve_request(std::move(*request));
  co_await send_response(stream, std::move(response));
}

}  // namespace

std::string profiles_body(const std::vector<cloud::ProfileInfo>& profiles) {
  nlohmann::ordered_json body = nlohmann::ordered_json::array();
  for (const auto& p : profiles) body.push_back({{"color", p.color}, {"name", p.name}});
  return body.dump();
}

std::string encode_strict(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

std::optional<LocalRequest> build_request(const cloud::stream::Op& o) {
  if (std::holds_alternative<op::List>(o)) return LocalRequest{"GET", "/api/conversations?limit=100", {}};
  if (const auto* kill = std::get_if<op::Kill>(&o)) {
    return LocalRequest{"POST", fmt::format("/api/conversations/{}/kill", uuid_text(kill->conversation)), {}};
  }
  if (const auto* get = std::get_if<op::Get>(&o)) {
    if (const auto* image = std::get_if<cloud::stream::target::Image>(&get->target)) {
      return LocalRequest{"GET", "/images/" + encode_strict(image->image), {}};
    }
    const auto& upload = std::get<cloud::stream::target::Upload>(get->target);
    auto id = util::Uuid::parse(upload.upload);
    if (!id) return LocalRequest{"GET", "/images/", {}};
    return LocalRequest{"GET", fmt::format("/api/uploads/{}/{}", uuid_text(upload.conversation), id->to_string()), {}};
  }
  return std::nullopt;
}

std::optional<LocalRequest> build_upload_request(const op::Upload& upload) {
  if (!header_value(upload.content_type)) return std::nullopt;
  LocalRequest r{
      "POST",
      fmt::format("/api/uploads?convo={}&name={}", uuid_text(upload.conversation), encode_strict(upload.name)),
      {{"content-type", upload.content_type}}};
  if (upload.length) r.headers.emplace_back("content-length", std::to_string(*upload.length));
  return r;
}

runtime::Awaitable<void> serve_stream(std::shared_ptr<const StreamServices> services, cloud::DeviceId peer,
                                      cloud::stream::Op o, std::shared_ptr<cloud::CloudStream> stream) {
  if (std::holds_alternative<op::Attach>(o)) {
    if (!services->attach) {
      StreamMsg refused = msg::Reset{cloud::stream::reset_code::kNotSupported};
      (void)co_await stream->send(std::move(refused));
      co_return;
    }
    AttachSource source(stream);
    AttachSink sink(stream);
    co_return co_await services->attach(source, sink, peer);
  }
  if (std::holds_alternative<op::Profiles>(o)) {
    const auto listed = services->profiles ? services->profiles() : std::vector<cloud::ProfileInfo>{};
    co_return co_await send_reply(*stream, 200, "application/json", profiles_body(listed));
  }
  if (auto* upload = std::get_if<op::Upload>(&o))
    co_return co_await serve_upload(*services, std::move(*upload), *stream);
  co_await reply_with(*services, o, *stream);
}

}  // namespace corvane::remote
