// The actor's encrypted sessions with other devices and the streams on
// them: at most one session per peer, opened by a three-message handshake
// through the relay (this device as initiator when something asks for a
// stream, as responder when the peer's first message comes), then sealed
// data frames carrying the multiplexed streams with their flow control.
//
//   Sessions sessions(own_id, key, clock, rng, inbound);
//   co_await sessions.start_open(host, peer, op, std::move(reply));   // CloudCmd::Open
//   co_await sessions.on_pipe(host, sender, bytes);                   // FromRelay::Pipe
//   co_await sessions.on_event(host, Sessions::event_of(raced));      // receive_out(), timers_due()
//   sessions.reset_all();                                             // the connection ended
//
// Every member runs in the actor's task, one at a time; the only other
// tasks are the streams' forwarders, reached through channels. Nothing
// here waits on a stream's owner: deliveries are non-waiting sends into
// bounded channels, and a full one fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/cloud_cmd.h"
#include "cloud/cloud_error.h"
#include "cloud/crypto/keys.h"
#include "cloud/crypto/rng.h"
#include "cloud/protocol/chain.h"
#include "cloud/protocol/frames.h"
#include "cloud/protocol/handshake.h"
#include "cloud/protocol/pipe.h"
#include "cloud/protocol/stream.h"
#include "cloud/sessions/attach_queue.h"
#include "cloud/sessions/cloud_stream.h"
#include "runtime/awaitable.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"
#include "runtime/mpsc.h"
#include "runtime/wait.h"

namespace corvane::cloud {

using OpenReply = CloudReply<std::shared_ptr<CloudStream>>;

inline constexpr std::uint64_t kHandshakeLimitSecs = 30;
inline constexpr std::uint64_t kSessionLifeSecs = 86400;
inline constexpr auto kFragmentStall = std::chrono::seconds(120);
inline constexpr std::uint64_t kSessionBudget = 67108864;
inline constexpr std::size_t kMaxEncodedInner = 1048576;

// What the sessions need of the actor around them: the relay socket, the
// trust chain and its refresh.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // ToRelay::Pipe; a broken socket is the live loop's to notice.
  virtual runtime::Awaitable<void> send_pipe(const DeviceId& peer, std::vector<std::uint8_t> bytes) = 0;
  [[nodiscard]] virtual const chain::VerifiedChain* chain() const = 0;
  // The chain entries from `from` on; nothing when the fetch fails.
  virtual runtime::Awaitable<std::optional<std::vector<std::vector<std::uint8_t>>>> fetch_entries(
      std::uint64_t from) = 0;
  // A refresh verified: keep the fetched entries and the new chain.
  virtual void adopt_chain(std::vector<std::vector<std::uint8_t>> fetched, chain::VerifiedChain synced) = 0;
  // A session became established: the live state is republished.
  virtual void published() = 0;
};

// The actor's end of one stream.
struct StreamSide {
  std::unique_ptr<AttachState> attach{};  // attach streams only
  runtime::Sender<StreamItem> inbound;
  std::optional<StopSender> stop;
  std::shared_ptr<Permits> allowance{};  // operation streams only
  bool end_sent = false;
  bool end_received = false;
};

// An established session.
struct Open {
  Open(const SessionId& id, const stream::FrameKey& send_key, const stream::FrameKey& receive_key, bool initiator);

  SessionId session_id{};
  std::map<std::uint32_t, StreamSide> streams;
  stream::ReassemblyBudget budget{kSessionBudget};
  stream::FrameSender sender;
  stream::Mux mux;
  stream::FrameReceiver receiver;
  std::uint32_t next_stream = 1;
};

struct Session {
  struct Initiating {
    std::unique_ptr<handshake::Initiator> initiator;
  };
  struct Responding {
    std::unique_ptr<handshake::Responder> responder;
  };
  struct Established {
    std::unique_ptr<Open> open;
  };
  std::vector<std::pair<stream::Op, OpenReply>> opens{};
  std::variant<Initiating, Responding, Established> phase;
  DeviceId peer{};
  std::uint64_t since = 0;

  [[nodiscard]] const SessionId& session_id() const;
  [[nodiscard]] Open* open() {
    auto* e = std::get_if<Established>(&phase);
    return e != nullptr ? e->open.get() : nullptr;
  }
};

// How a message of our own fared on its way out, and what follows.
struct PumpOutcome {
  struct Done {};
  struct Refused {};  // the multiplexer refused it: the stream is broken
  struct ResetStream {
    std::uint16_t code;
  };
  struct CloseSession {
    std::uint8_t code;
  };
  std::variant<Done, Refused, ResetStream, CloseSession> value;
};

class Sessions {
 public:
  // `rng` null: the operating system's source.
  Sessions(DeviceId own_id, const crypto::PrivateKey& own_key, runtime::Clock& clock, crypto::Rng* rng,
           InboundStreamHandler inbound);
  Sessions(const Sessions&) = delete;
  Sessions(Sessions&&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // CloudCmd::Open (false for any other command, which is left
  // untouched). `pending`: the relay holds this device for a pending one.
  runtime::Awaitable<bool> on_command(SessionHost& host, CloudCmd& command, bool pending);

  // CloudCmd::Open once the peer is known active: a stream on the
  // established session, or queued behind a handshake that this starts.
  runtime::Awaitable<void> start_open(SessionHost& host, const DeviceId& peer, stream::Op op, OpenReply reply);
  // FromRelay::Pipe.
  runtime::Awaitable<void> on_pipe(SessionHost& host, const DeviceId& sender, const std::vector<std::uint8_t>& bytes);
  // FromRelay::Unreachable: the session goes without a word to the peer.
  void on_unreachable(const DeviceId& device);
  // One event of a forwarder.
  runtime::Awaitable<void> on_out(SessionHost& host, ActorOut event);
  // The relay connection ended: every session goes, nothing is sent.
  void reset_all();
  // Ends the session with `peer`, telling it `code`.
  runtime::Awaitable<void> close_session(SessionHost& host, const DeviceId& peer, std::uint8_t code);
  // Peers that are no longer active after a chain update: closed with 5.
  runtime::Awaitable<void> close_inactive(SessionHost& host, const chain::VerifiedChain& chain);

  // The two timers of the live loop.
  [[nodiscard]] std::optional<std::uint64_t> expiry_deadline() const;  // Unix seconds
  [[nodiscard]] std::optional<runtime::Clock::TimePoint> stall_deadline() const;
  runtime::Awaitable<void> expire_sessions(SessionHost& host);
  runtime::Awaitable<void> reap_stalled_attach(SessionHost& host);

  // What the live loop waits for besides the socket and the commands: a
  // forwarder's event or one of the two timers.
  struct Event {
    std::variant<ActorOut, std::monostate> value;  // monostate: a timer is due
  };
  // The two waits, as the last two branches of the loop's own race: a
  // nested race that another branch beat after it took an event would
  // lose that event, where a losing receive takes nothing. The channel
  // never ends (the sessions hold a sender).
  [[nodiscard]] runtime::Wait<std::optional<ActorOut>> receive_out() { return events_rx_.receive(); }
  // Returns once a timer is due; never while none is set.
  runtime::Awaitable<void> timers_due();
  // The event such a race gave, when one of those two won it.
  template <class Raced>
  static Event event_of(Raced got) {
    constexpr std::size_t kOut = std::variant_size_v<Raced> - 2;
    if (got.index() == kOut) return Event{std::move(*std::get<kOut>(std::move(got)))};
    return Event{std::monostate{}};
  }
  // The same without waiting: nothing when no event is there and no timer due.
  [[nodiscard]] std::optional<Event> try_event();
  // Handles what a wait above gave.
  runtime::Awaitable<void> on_event(SessionHost& host, Event event);

  [[nodiscard]] const std::map<DeviceId, Session>& table() const { return table_; }
  [[nodiscard]] runtime::Sender<ActorOut> events_sender() const { return events_tx_; }

 private:
  runtime::Awaitable<void> flush_open(SessionHost& host, const DeviceId& peer, stream::Op op, OpenReply reply);
  runtime::Awaitable<void> flush_queued(SessionHost& host, const DeviceId& peer,
                                        std::vector<std::pair<stream::Op, OpenReply>> opens);
  runtime::Awaitable<void> send_close(SessionHost& host, const DeviceId& peer, const SessionId& id, std::uint8_t code);
  runtime::Awaitable<void> send_data(SessionHost& host, const DeviceId& peer, const pipe::Data& frame);
  runtime::Awaitable<void> send_reset(SessionHost& host, Open& open, const DeviceId& peer, std::uint32_t stream,
                                      std::uint16_t code);
  runtime::Awaitable<void> reset_stream(SessionHost& host, const DeviceId& peer, std::uint32_t stream,
                                        std::uint16_t code);
  runtime::Awaitable<void> send_out(SessionHost& host, const DeviceId& peer, std::uint32_t stream,
                                    stream::StreamMsg msg, std::optional<GatePermit> permit);
  runtime::Awaitable<void> send_end(SessionHost& host, const DeviceId& peer, std::uint32_t stream);
  // What the sending stream's side notes once its message is sealed.
  enum class Sealed { Nothing, EndSent, RecordSent };
  // Our own message on its way out: fed to the multiplexer, sealed, noted,
  // a stream it closes or resets dropped, sent. Done, Refused, ResetStream
  // 3 when it is too large to seal, CloseSession 4 when sealing failed.
  runtime::Awaitable<PumpOutcome> send_inner(SessionHost& host, const DeviceId& peer, Open& open,
                                             const stream::Inner& inner, Sealed note);
  runtime::Awaitable<PumpOutcome> pump_stream(SessionHost& host, const DeviceId& peer, std::uint32_t stream);
  runtime::Awaitable<void> finish_pump(SessionHost& host, const DeviceId& peer, std::uint32_t stream,
                                       PumpOutcome outcome);
  runtime::Awaitable<PumpOutcome> note_received(SessionHost& host, const DeviceId& peer, std::uint32_t stream,
                                                std::size_t n);

  runtime::Awaitable<void> on_hs1(SessionHost& host, const DeviceId& sender, pipe::Hs1 hs1);
  runtime::Awaitable<void> on_hs2(SessionHost& host, const DeviceId& sender, const pipe::Hs2& hs2);
  runtime::Awaitable<void> on_hs3(SessionHost& host, const DeviceId& sender, const pipe::Hs3& hs3);
  runtime::Awaitable<void> on_data(SessionHost& host, const DeviceId& sender, const pipe::Data& frame);
  runtime::Awaitable<void> route_inner(SessionHost& host, const DeviceId& sender, stream::Inner inner, bool refused);
  runtime::Awaitable<void> route_attach(SessionHost& host, const DeviceId& sender, std::uint32_t s,
                                        stream::StreamMsg m);

  // Registers a stream the peer opened; false without a handler.
  bool add_stream(Open& open, const DeviceId& peer, std::uint32_t s, const stream::Op& op,
                  const boost::asio::any_io_executor& ex);
  // The entry and the owner's end of a new stream, its forwarder started.
  std::shared_ptr<CloudStream> make_stream(Open& open, const DeviceId& peer, std::uint32_t s, bool attach,
                                           const boost::asio::any_io_executor& ex);
  static void drop_stream(Open& open, std::uint32_t s);
  static bool deliver(Open& open, std::uint32_t s, stream::StreamMsg msg, stream::ReassemblyBudget::Hold hold = {});
  Open* established(const DeviceId& peer);
  [[nodiscard]] std::uint64_t now() const;

  Sessions(DeviceId own_id, const crypto::PrivateKey& own_key, runtime::Clock& clock, crypto::Rng* rng,
           InboundStreamHandler inbound, std::pair<runtime::Sender<ActorOut>, runtime::Receiver<ActorOut>> events);

  DeviceId own_id_;
  const crypto::PrivateKey* own_key_;
  runtime::Clock* clock_;
  crypto::Os os_;
  crypto::Rng* rng_;
  InboundStreamHandler inbound_;
  std::map<DeviceId, Session> table_;
  runtime::Sender<ActorOut> events_tx_;
  runtime::Receiver<ActorOut> events_rx_;
  runtime::CancellationToken never_;  // waited on while no timer is set
};

}  // namespace corvane::cloud
