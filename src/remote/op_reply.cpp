/*
 * Carries the reply to a cloud operation over a stream, in both directions. The answering side
 * turns a local response into Head, Data and End, keeps a running count against the declared
 * length and sends a Reset when the two disagree or a read fails. The asking side reads the Head
 * first, then wraps it with the same stream into a reply whose body is pulled piece by piece. Each
 * pull first pays back credit owed for earlier chunks, then waits for the next message under a
 * time limit.
 */
#include "remote/op_reply.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "remote/cloud_adapters.h"

// Operands of co_await are named first: g++ 12 destroys temporaries of a
// co_await expression twice.

namespace corvane::remote {
namespace {

namespace msg = cloud::stream::msg;
using cloud::stream::StreamMsg;

// Stricter than header_safe: bytes from 0x80 up are refused too.
bool printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7e);
  });
}

bool header_safe(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there, compare
    // below 0x20 and be taken for a control byte.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

msg::Data data_of(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return msg::Data{std::vector<std::uint8_t>(begin, begin + bytes.size())};
}

// False covers a failed send and one that ran out of time alike. Callers stop on it, or ignore it
// when the message was their last.
runtime::Awaitable<bool> send(cloud::CloudStream& stream, StreamMsg m) {
  auto sent = co_await stream.send_timed(std::move(m), kReplySendLimit);
  co_return sent.has_value();
}

RemoteError body_error(std::string_view reason) { return cloud_down("cloud", reason); }

}  // namespace

runtime::Awaitable<std::expected<std::optional<std::string>, std::string>> FixedBody::next() {
  std::optional<std::string> out = std::move(bytes_);
  // Moving from an optional leaves it engaged. Without the reset each later call would hand out
  // one more frame and the body would not end.
  bytes_.reset();
  co_return out;
}

LocalResponse LocalResponse::text(unsigned status, std::string body) {
  LocalResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  // Taken before the body is moved away on the next line.
  r.content_length = std::to_string(body.size());
  r.body = std::make_unique<FixedBody>(std::move(body));
  return r;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n cannot wrap. With n = 1844674407370955161 a last digit 5
    // gives the largest 64-bit value and passes; for a 6 the bound is 1844674407370955160, and the
    // text is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

runtime::Awaitable<void> send_response(cloud::CloudStream& stream, LocalResponse response) {
  std::string content_type;
  // An unprintable type goes out as an empty string and an unreadable length as none; neither
  // stops the reply. Without a length the checks below are off.
  if (response.content_type && printable(*response.content_type)) content_type = *response.content_type;
  std::optional<std::uint64_t> declared;
  if (response.content_length && printable(*response.content_length)) {
    declared = parse_length(*response.content_length);
  }
  // Capped before the cast, since a larger status would wrap into another one: 65736 would become
  // 200.
  StreamMsg head = msg::Head{static_cast<std::uint16_t>(std::min(response.status, 65535u)), content_type, declared};
  if (!co_await send(stream, std::move(head))) co_return;
  std::uint64_t sent = 0;
  for (;;) {
    // Starts as the end of the body, so a null body leads straight to the last message.
    std::expected<std::optional<std::string>, std::string> frame{std::nullopt};
    if (response.body) frame = co_await response.body->next();
    if (!frame) {
      StreamMsg reset = msg::Reset{cloud::stream::reset_code::kInternal};
      (void)co_await send(stream, std::move(reset));
      co_return;
    }
    if (!*frame) break;
    const std::string_view bytes = **frame;
    // An empty frame sends no Data.
    for (std::size_t at = 0; at < bytes.size(); at += cloud::stream::kMaxChunk) {
      const auto chunk = bytes.substr(at, cloud::stream::kMaxChunk);
      // With 4 declared and 2 sent, a chunk of 4 would make 6: the Reset goes out and no byte of
      // that chunk.
      if (declared && sent + chunk.size() > *declared) {
        StreamMsg reset = msg::Reset{cloud::stream::reset_code::kInternal};
        (void)co_await send(stream, std::move(reset));
        co_return;
      }
      StreamMsg data = data_of(chunk);
      if (!co_await send(stream, std::move(data))) co_return;
      sent += chunk.size();
    }
  }
  StreamMsg last = msg::End{};
  // A short body ends in a Reset, so that the reader cannot take it for a whole one.
  if (declared && sent != *declared) last = msg::Reset{cloud::stream::reset_code::kInternal};
  (void)co_await send(stream, std::move(last));
}

runtime::Awaitable<void> send_reply(cloud::CloudStream& stream, std::uint16_t status, std::string content_type,
                                    std::string body) {
  LocalResponse response;
  response.status = status;
  response.content_type = std::move(content_type);
  response.content_length = std::to_string(body.size());
  response.body = std::make_unique<FixedBody>(std::move(body));
  co_await send_response(stream, std::move(response));
}

runtime::Awaitable<std::expected<ReplyHead, RemoteError>> cloud_head(cloud::CloudStream& stream,
                                                                     std::string_view label) {
  auto got = co_await stream.next_timed(kReplyReceiveLimit);
  if (!got) co_return std::unexpected(cloud_down(label, "the device stalled before answering"));
  // The outer layer is empty when the wait failed, the inner one when the stream ended; the latter
  // falls through to the last return.
  if (*got) {
    if (auto* head = std::get_if<msg::Head>(&**got)) {
      co_return ReplyHead{head->status, std::move(head->content_type), head->length};
    }
    if (auto* reset = std::get_if<msg::Reset>(&**got)) co_return std::unexpected(reset_error(reset->code, label));
  }
  co_return std::unexpected(cloud_down(label, "a cloud op reply must start with a Head"));
}

runtime::Awaitable<std::expected<std::optional<std::string>, RemoteError>> CloudBody::next() {
  using Result = std::expected<std::optional<std::string>, RemoteError>;
  if (done_) co_return Result{std::nullopt};
  auto fail = [this](RemoteError e) {
    // Set with the error, so that the next call reports the end without touching the stream.
    done_ = true;
    return Result{std::unexpected(std::move(e))};
  };
  for (;;) {
    // Credit is paid when the caller comes back for more, not when the chunk arrives, so a slow
    // caller holds the writer back.
    if (owed_) {
      StreamMsg credit = *owed_;
      owed_.reset();
      auto sent = co_await stream_->send_timed(std::move(credit), kReplySendLimit);
      // A writer that has sent its last message and let go of the stream
      // needs no credit: what it sent is still queued here and is read on.
      const bool gone = !sent && std::holds_alternative<cloud::CloudError::Reset>(sent.error().kind);
      if (!sent && !gone) co_return fail(body_error("the download stalled waiting for credit"));
    }
    auto got = co_await stream_->next_timed(kReplyReceiveLimit);
    if (!got) co_return fail(body_error("the download stalled waiting for data"));
    if (!*got) co_return fail(body_error("the cloud body ended before its End"));
    StreamMsg& m = **got;
    if (auto* data = std::get_if<msg::Data>(&m)) {
      const std::uint64_t n = data->bytes.size();
      // Checked before the chunk is counted or handed out, so the caller gets no bytes past the
      // length.
      if (declared_ && received_ + n > *declared_) {
        co_return fail(body_error("the cloud body is longer than its declared length"));
      }
      // 256 chunks of 65,536 bytes make exactly 16 MiB and pass; one more byte fails.
      if (!declared_ && received_ + n > kUndeclaredBodyCap) {
        co_return fail(body_error("the cloud body is longer than 16 MiB"));
      }
      received_ += n;
      owed_ = credit_.take(n);
      co_return Result{std::string(data->bytes.begin(), data->bytes.end())};
    }
    if (std::holds_alternative<msg::End>(m)) {
      done_ = true;
      if (declared_ && received_ != *declared_) {
        co_return fail(body_error("the cloud body is shorter than its declared length"));
      }
      co_return Result{std::nullopt};
    }
    if (auto* reset = std::get_if<msg::Reset>(&m)) co_return fail(reset_error(reset->code, "cloud"));
    // Credit says nothing about the body being read, so it is skipped and the wait starts afresh.
    if (std::holds_alternative<msg::Credit>(m)) continue;
    co_return fail(body_error("unexpected message in a cloud body"));
  }
}

OpReply from_cloud_headed(std::shared_ptr<cloud::CloudStream> stream, const ReplyHead& head) {
  OpReply reply;
  reply.status = head.status >= 100 && head.status <= 999 ? head.status : 500;
  // Refusing CR and LF keeps the far device's text within one header line. An empty type passes
  // and gives a header with an empty value.
  if (header_safe(head.content_type)) reply.headers.emplace_back("Content-Type", head.content_type);
  if (head.length) reply.headers.emplace_back("Content-Length", std::to_string(*head.length));
  reply.body = std::make_unique<CloudBody>(std::move(stream), head.length);
  return reply;
}

runtime::Awaitable<std::expected<OpReply, RemoteError>> cloud_upload_error(std::shared_ptr<cloud::CloudStream> stream,
                                                                           std::string_view label,
                                                                           const cloud::CloudError& failed) {
  auto got = co_await stream->next_timed(kUploadAnswerLimit);
  if (got && *got) {
    if (auto* head = std::get_if<msg::Head>(&**got)) {
      // The stream moves into the reply, whose body reads on after this Head. Only one message is
      // looked at: anything but a Head or Reset ends in the error below.
      const ReplyHead h{head->status, std::move(head->content_type), head->length};
      co_return from_cloud_headed(std::move(stream), h);
    }
    if (auto* reset = std::get_if<msg::Reset>(&**got)) co_return std::unexpected(reset_error(reset->code, label));
  }
  co_return std::unexpected(cloud_down(label, "the upload stream closed: " + failed.text()));
}

}  // namespace corvane::remote
