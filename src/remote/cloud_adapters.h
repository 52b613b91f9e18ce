// What the remote layer builds on one cloud stream: the errors a stream
// reset becomes for the user, and the two halves that carry a served
// attach stream's frontend messages to and from the socket session.
//
//   AttachSource source(stream);   // the peer's text records, then the end
//   AttachSink sink(stream);       // our frames to the peer as text records
//
// The halves of one stream may be used by two tasks on one strand: the
// source touches only the stream's receiving queue and the sink only its
// sending queue, so neither waits on the other.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_error.h"
#include "cloud/sessions/cloud_stream.h"
#include "remote/remote_error.h"
#include "runtime/awaitable.h"

namespace corvane::remote {

// Down for `label` at "cloud" with `reason`.
[[nodiscard]] RemoteError cloud_down(std::string_view label, std::string_view reason);
// A reset in an operation's reply: 3 is PayloadTooLarge for `label`, any
// other code Down at "cloud" with the code's text.
[[nodiscard]] RemoteError reset_error(std::uint16_t code, std::string_view label);

// The peer's side of a served attach stream as a source of text frames.
// Text records come through; End, a Reset or any other message is taken
// and ends the source for good, as does the closed queue. Never an error:
// the session sees an orderly end in every case.
class AttachSource {
 public:
  explicit AttachSource(std::shared_ptr<cloud::CloudStream> stream) : stream_(std::move(stream)) {}
  // The next text; none at the end.
  [[nodiscard]] runtime::Awaitable<std::optional<std::string>> next();

 private:
  std::shared_ptr<cloud::CloudStream> stream_;
  bool ended_ = false;
};

// Our side of a served attach stream: each text frame becomes one text
// record, waiting for room in the sending queue. Pings and close frames
// send nothing: the stream ends when both halves are dropped.
class AttachSink {
 public:
  explicit AttachSink(std::shared_ptr<cloud::CloudStream> stream) : stream_(std::move(stream)) {}
  // Reset(4) once the sending queue is closed.
  [[nodiscard]] runtime::Awaitable<std::expected<void, cloud::CloudError>> send_text(std::string text);

 private:
  std::shared_ptr<cloud::CloudStream> stream_;
};

}  // namespace corvane::remote
