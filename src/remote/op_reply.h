// The reply to a request-style cloud operation (list, kill, get, upload,
// profiles), both ends. A reply is one Head (status, content type,
// optional length), the body as Data chunks of 1 to 65,536 bytes, then
// End; a Reset may stand in for any of them and aborts the reply.
//
// Writer (the device that answers):
//   co_await send_response(*stream, std::move(local));   // a route's answer
//   co_await send_reply(*stream, 200, "application/json", body);
// Every message goes out with a 60 s timed send; a send that fails or
// runs out ends the reply silently. A body that fails or does not match
// its declared length is aborted with Reset 4, before the first chunk
// that would cross the length.
//
// Reader (the device that asked):
//   auto head = co_await cloud_head(*stream, label);      // 120 s
//   auto reply = from_cloud_headed(stream, *head);
//   while (auto piece = co_await reply.body->next()) ...  // 120 s per message
// The reader returns Credit once 262,144 bytes or more came since the
// last (not to a writer that has already let go of the stream), checks the body against its declared length, and caps a body
// without one at 16 MiB: another device must not fill this one's memory.
//
// Threads: one task uses a stream at a time; nothing is shared between
// replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/sessions/cloud_stream.h"
#include "remote/remote_error.h"
#include "runtime/awaitable.h"

namespace corvane::remote {

inline constexpr std::chrono::seconds kReplySendLimit{60};
inline constexpr std::chrono::seconds kReplyReceiveLimit{120};
inline constexpr std::chrono::seconds kUploadAnswerLimit{2};
inline constexpr std::uint64_t kUndeclaredBodyCap = 16u << 20;

// A local response's body, one frame at a time: the next frame, none at
// its end, or why reading it failed. One reader at a time.
class ReplyBody {
 public:
  virtual ~ReplyBody() = default;
  [[nodiscard]] virtual runtime::Awaitable<std::expected<std::optional<std::string>, std::string>> next() = 0;
};

// A body held in memory, handed out as one frame.
class FixedBody final : public ReplyBody {
 public:
  explicit FixedBody(std::string bytes) : bytes_(std::move(bytes)) {}
  [[nodiscard]] runtime::Awaitable<std::expected<std::optional<std::string>, std::string>> next() override;

 private:
  std::optional<std::string> bytes_;
};

// A response of this device's routes, as the writer reads it.
struct LocalResponse {
  unsigned status = 200;
  std::optional<std::string> content_type;    // the header's text
  std::optional<std::string> content_length;  // the header's text
  std::unique_ptr<ReplyBody> body;            // null: empty

  [[nodiscard]] static LocalResponse text(unsigned status, std::string body);
};

// An unsigned decimal as Content-Length is read: an optional "+", then
// digits only, within 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_length(std::string_view text);

runtime::Awaitable<void> send_response(cloud::CloudStream& stream, LocalResponse response);
runtime::Awaitable<void> send_reply(cloud::CloudStream& stream, std::uint16_t status, std::string content_type,
                                    std::string body);

struct ReplyHead {
  std::uint16_t status = 0;
  std::string content_type;
  std::optional<std::uint64_t> length;
  friend bool operator==(const ReplyHead&, const ReplyHead&) = default;
};

// The first message of a reply: its Head; reset_error for a Reset; Down
// for `label` when nothing came in 120 s ("the device stalled before
// answering") or the stream ended or began otherwise ("a cloud op reply
// must start with a Head").
[[nodiscard]] runtime::Awaitable<std::expected<ReplyHead, RemoteError>> cloud_head(cloud::CloudStream& stream,
                                                                                   std::string_view label);

// The body of a reply whose head has been read: chunks as they come, none
// after End, an error once (the stream is done after it). Every error but
// a reset's is Down with "cloud" as label and host.
class CloudBody {
 public:
  CloudBody(std::shared_ptr<cloud::CloudStream> stream, std::optional<std::uint64_t> declared)
      : stream_(std::move(stream)), declared_(declared) {}
  [[nodiscard]] runtime::Awaitable<std::expected<std::optional<std::string>, RemoteError>> next();

 private:
  std::shared_ptr<cloud::CloudStream> stream_;
  std::optional<std::uint64_t> declared_;
  std::uint64_t received_ = 0;
  cloud::stream::CreditCounter credit_;
  std::optional<cloud::stream::msg::Credit> owed_;  // sent before the next message is read
  bool done_ = false;
};

// A reply as the asking side passes it on.
struct OpReply {
  unsigned status = 500;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type, Content-Length
  std::unique_ptr<CloudBody> body;                           // never null
};

// Status 100 to 999 kept, else 500; Content-Type when it holds no control
// byte but tab; Content-Length when a length is declared.
[[nodiscard]] OpReply from_cloud_headed(std::shared_ptr<cloud::CloudStream> stream, const ReplyHead& head);

// After sending an upload's body failed with `failed`: the device's own
// answer when its Head comes within 2 s, reset_error for its Reset, else
// Down for `label` with "the upload stream closed: " and the error's text.
[[nodiscard]] runtime::Awaitable<std::expected<OpReply, RemoteError>> cloud_upload_error(
    std::shared_ptr<cloud::CloudStream> stream, std::string_view label, const cloud::CloudError& failed);

}  // namespace corvane::remote
