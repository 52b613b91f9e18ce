// The device side of the streams another device of the account opens:
// serve_stream answers each with this device's own machinery, reached
// through StreamServices (the web server provides them; nothing here
// knows its routes or its HTTP library).
//
//   Attach               the socket session over the stream; Reset 1 when
//                        the device has no sessions (no configuration)
//   Profiles             200 "application/json" [{"color","name"}, ...]
//   List, Kill, Get      one in-process request (build_request), its
//                        response as the reply
//   Upload               the body fed chunk by chunk into the upload
//                        route; Reset 3 for a declared length past the
//                        size limit, 4 when the request cannot be built,
//                        6 on a message that has no place in a body. A
//                        body past the limit or stalled is the route's
//                        to refuse, with the reason it is told, and that
//                        refusal is the reply
//
// An answer given before the peer's body ended (a refusal from the head,
// or mid-body) goes out whole, and then a Reset behind it on the stream
// tells the peer to send no more of what will not be read.
//
// The peer is the device the session handshake authenticated: the actor
// hands it in with the stream, and no message of the stream can name
// another. It reaches this device only as a device of the same account,
// which is all the check there is: an attach gives it this agent.
//
// Threads: serve_stream runs as a task of its own per stream and ends with
// the stream; the services are shared by every stream at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/cloud_state.h"
#include "cloud/protocol/stream.h"
#include "cloud/sessions/cloud_stream.h"
#include "remote/cloud_adapters.h"
#include "remote/op_reply.h"
#include "runtime/awaitable.h"

namespace corvane::remote {

inline constexpr std::chrono::seconds kUploadReceiveLimit{120};

// An in-process request: no token and no body (an upload's body goes to
// its UploadSink).
struct LocalRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  friend bool operator==(const LocalRequest&, const LocalRequest&) = default;
};

// How reading an upload's body ended.
enum class UploadBodyOutcome { Complete, HandlerStopped, PeerClosed, TooLarge, Stalled, ProtocolFault };

// Why an upload's body failed, as the route is told: TooLarge "upload
// exceeds the configured max_file_mb", Stalled "upload body stalled",
// ProtocolFault "protocol fault in upload body", PeerClosed "peer reset
// the upload" or "upload stream closed".
struct BodyFailure {
  UploadBodyOutcome outcome = UploadBodyOutcome::PeerClosed;
  std::string reason;
};

// The upload route once it has taken a request's head.
class UploadSink {
 public:
  virtual ~UploadSink() = default;
  // Takes the next piece; the route's answer when it stopped taking the
  // body (it refused or failed), none to go on.
  [[nodiscard]] virtual runtime::Awaitable<std::optional<LocalResponse>> write(std::string piece) = 0;
  // The body is complete: the route's answer.
  [[nodiscard]] virtual runtime::Awaitable<LocalResponse> finish() = 0;
  // The body failed (too large, stalled, broken, or the peer left): the
  // route keeps nothing of it and answers why.
  [[nodiscard]] virtual runtime::Awaitable<LocalResponse> fail(BodyFailure failure) = 0;
};

// The upload route refused the head at once, or takes the body.
using UploadStart = std::variant<LocalResponse, std::unique_ptr<UploadSink>>;

struct StreamServices {
  // The socket session a browser's "/ws" gets, run as a peer's (which may
  // not shut the agent down). Empty: this device has no sessions.
  std::function<runtime::Awaitable<void>(AttachSource&, AttachSink&, const cloud::DeviceId& peer)> attach;
  // The local profiles a peer may open (only the pinned one when pinned).
  std::function<std::vector<cloud::ProfileInfo>()> profiles;
  // The conversation, upload and image routes without the token layer.
  std::function<runtime::Awaitable<LocalResponse>(LocalRequest)> serve_request;
  std::function<runtime::Awaitable<UploadStart>(LocalRequest)> begin_upload;
  std::uint64_t upload_limit = 0;  // bytes
};

// [{"color":…,"name":…}, ...], compact.
[[nodiscard]] std::string profiles_body(const std::vector<cloud::ProfileInfo>& profiles);

// Every byte but ASCII letters and digits as "%XX".
[[nodiscard]] std::string encode_strict(std::string_view text);

// The request a list, kill or get stands for; none for any other op. An
// upload id that is no UUID asks for an image with an empty id, which no
// route has.
[[nodiscard]] std::optional<LocalRequest> build_request(const cloud::stream::Op& op);

// POST "/api/uploads?convo=…&name=…" with the media type and the declared
// length; none when the media type cannot be a header value.
[[nodiscard]] std::optional<LocalRequest> build_upload_request(const cloud::stream::op::Upload& upload);

// Serves one stream to its end.
runtime::Awaitable<void> serve_stream(std::shared_ptr<const StreamServices> services, cloud::DeviceId peer,
                                      cloud::stream::Op op, std::shared_ptr<cloud::CloudStream> stream);

}  // namespace corvane::remote
