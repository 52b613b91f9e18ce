// The two ends of one device-to-device stream outside the actor: the
// owner's CloudStream (read what the peer sent, write what goes to it) and
// the forwarder task that carries what the owner writes to the actor as
// ActorOut events, after taking the stream's flow-control permits.
//
//   auto msg = co_await stream->next_timed(30s);    // nullopt: the stream ended
//   co_await stream->send(msg::Data{chunk});        // CloudError::Reset(4) once it is gone
//
// Threads: a CloudStream belongs to one task at a time (one receive and
// one send in flight). The forwarder is a task of its own; it shares only
// channels and semaphores with the actor.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/cloud_state.h"
#include "cloud/protocol/fragments.h"
#include "cloud/protocol/head.h"
#include "cloud/protocol/pipe.h"
#include "cloud/protocol/stream.h"
#include "cloud/sessions/permits.h"
#include "runtime/awaitable.h"
#include "runtime/clock.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"

namespace boost::asio {
class any_io_executor;
}

namespace corvane::cloud {

inline constexpr std::size_t kInboundMessages = 32;
inline constexpr std::size_t kAttachOutbound = 2;
inline constexpr std::size_t kOperationOutbound = 32;
inline constexpr std::size_t kActorOutEvents = 256;
inline constexpr std::uint64_t kSendAllowance = 524288;

// One message in a stream's channels. A record rebuilt from pieces comes
// to its owner with the hold on its bytes in the session's budget, so that
// records nobody has read yet still count there; the hold goes when the
// owner takes the message. Empty for everything else.
struct StreamItem {
  stream::StreamMsg msg;
  stream::ReassemblyBudget::Hold hold{};
};

// What forwarders hand the actor. The session names the one the stream
// was made in: a new session with the peer numbers its streams afresh,
// and what an owner of the old one wrote must not land on the new
// stream of the same id.
struct ActorOut {
  struct Message {
    stream::StreamMsg msg;
    DeviceId peer{};
    std::optional<GatePermit> permit;  // attach streams: the gate's one permit
    std::uint32_t stream = 0;
    SessionId session{};
  };
  struct Closed {  // the owner dropped its sending end
    DeviceId peer{};
    std::uint32_t stream = 0;
    SessionId session{};
  };
  std::variant<Message, Closed> event;
};

class CloudStream {
 public:
  CloudStream(runtime::Receiver<StreamItem> inbound, runtime::Sender<StreamItem> outbound, runtime::Clock& clock)
      : inbound_(std::move(inbound)), outbound_(std::move(outbound)), clock_(&clock) {}

  // The peer's next message; nothing once the actor dropped the stream and
  // what it delivered has been read. A rebuilt record stops counting in
  // its session's budget here.
  runtime::Awaitable<std::optional<stream::StreamMsg>> next();
  // The same within `limit`, else Relay "no data for <n>s".
  runtime::Awaitable<std::expected<std::optional<stream::StreamMsg>, CloudError>> next_timed(
      std::chrono::milliseconds limit);
  // Waits while the outbound buffer is full; Reset(4) once the forwarder ended.
  runtime::Awaitable<std::expected<void, CloudError>> send(stream::StreamMsg msg);
  // The same within `limit`, else Relay "waited <n>s for credit".
  runtime::Awaitable<std::expected<void, CloudError>> send_timed(stream::StreamMsg msg,
                                                                 std::chrono::milliseconds limit);
  // Drops the sending half: the actor learns that the owner is done.
  void close_send() { outbound_.reset(); }

  // The reader's side of an operation body: counts a Data chunk taken and
  // returns Credit for every 256 KiB, so that the sender's allowance never
  // runs dry.
  runtime::Awaitable<std::expected<void, CloudError>> count_body(std::size_t n);

 private:
  runtime::Receiver<StreamItem> inbound_;
  std::optional<runtime::Sender<StreamItem>> outbound_;
  runtime::Clock* clock_;
  stream::CreditCounter credit_;
};

// The web server's handler of streams a peer opens.
using InboundStreamHandler = std::function<void(const DeviceId&, const stream::Op&, std::shared_ptr<CloudStream>)>;

// The stop signal of a forwarder: firing or dropping the sender ends it.
using StopSender = runtime::OneshotSender<bool>;
using StopReceiver = runtime::OneshotReceiver<bool>;

struct ForwarderParts {
  DeviceId peer{};
  std::uint32_t stream = 0;
  SessionId session{};
  StopReceiver stop;
  runtime::Receiver<StreamItem> outbound;
  std::shared_ptr<Permits> gate;       // attach streams
  std::shared_ptr<Permits> allowance;  // operation streams
  runtime::Sender<ActorOut> events;
};

// Starts the forwarder of one stream on `ex`.
void spawn_forwarder(const boost::asio::any_io_executor& ex, ForwarderParts parts);

}  // namespace corvane::cloud
