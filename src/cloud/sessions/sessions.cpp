/*
 * Keeps at most one session per peer and moves stream messages between the peers' pipe and the
 * local owners. A session starts with start_open() or a peer's Hs1 and passes through a handshake
 * phase before it is established; opens asked for meanwhile wait in it. After that on_data()
 * unseals, feeds the multiplexer and routes inward, while on_out() takes forwarder events and
 * seals them outward. Both directions share table_ and each session's multiplexer, sealer and
 * stream map. A co_await may let the table change, so later steps look the session up again
 * instead of keeping a pointer.
 */
#include "cloud/sessions/sessions.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/log.h"
#include "runtime/oneshot.h"
#include "runtime/race.h"
#include "runtime/task.h"
#include "runtime/timeout.h"
#include "util/hex.h"
#include "util/saturating.h"

// Operands of co_await that own resources are named first: g++ 12 destroys
// temporaries of a co_await expression twice.

namespace corvane::cloud {
namespace {

namespace msg = stream::msg;
namespace event = stream::event;
namespace reset_code = stream::reset_code;
using stream::Inner;
using stream::StreamMsg;
using Entries = std::vector<std::vector<std::uint8_t>>;

constexpr std::string_view kTarget = "corvane::cloud";

CloudError offline() { return CloudError{CloudError::Offline{}}; }
CloudError stream_reset(std::uint16_t code) { return CloudError{CloudError::Reset{code}}; }

using util::saturating_add;

// What the streams of a session that ends with `code` hear.
std::uint16_t local_reset_code(std::uint8_t code) {
  return code == close_code::kGeneric || code == close_code::kUntrusted ? reset_code::kProtocolError
                                                                        : reset_code::kInternal;
}

void answer_opens(std::vector<std::pair<stream::Op, OpenReply>>& opens, const CloudError& error) {
  for (auto& [op, reply] : opens) (void)reply.send(std::unexpected(error));
  opens.clear();
}

// Every stream of a session that ends hears `code` when its owner has room;
// its forwarder stops and its inbound channel ends.
void reset_streams(Open& open, std::uint16_t code) {
  for (auto& [id, side] : open.streams) {
    (void)side.inbound.try_send(StreamItem{msg::Reset{code}});
    if (side.stop) (void)side.stop->send(true);
    if (side.allowance) side.allowance->close();
  }
  // Comes last: the Reset has to be queued before the inbound sender goes away with the entry, or
  // the owner would see a plain end of stream.
  open.streams.clear();
}

// The messages that make up records on an attach stream. route_attach() refuses them once the
// peer's End has come, while Credit and Reset may still follow it.
bool is_fragment_part(const StreamMsg& m) {
  return std::holds_alternative<msg::Text>(m) || std::holds_alternative<msg::Data>(m) ||
         std::holds_alternative<msg::FragStart>(m) || std::holds_alternative<msg::FragEnd>(m);
}

// Encodes a pipe message and sends it.
runtime::Awaitable<void> send_message(SessionHost& host, const DeviceId& peer, const PipeMsg& message) {
  auto bytes = encode_pipe(message);
  co_await host.send_pipe(peer, std::move(bytes));
}

// The close code for a protocol error that ends a session.
std::uint8_t reason_for_cloud_err(Error error) {
  switch (error) {
    case Error::GenesisMismatch:
    case Error::ForkOrRollback: return close_code::kUntrusted;
    case Error::DecryptionError: return close_code::kDecryption;
    case Error::SequenceError: return close_code::kSequence;
    case Error::LimitReached: return close_code::kLimitReached;
    case Error::Revoked: return close_code::kRevoked;
    default: return close_code::kGeneric;
  }
}

// How far a failed seal reaches: in send_inner(), Size costs only the one stream, which is reset
// with kTooLarge, while Sealing ends the whole session with kLimitReached.
enum class SealFailure { Size, Sealing };

std::expected<pipe::Data, SealFailure> seal_checked(Open& open, const Inner& inner) {
  const auto encoded = stream::encode_inner(inner);
  // Checked ahead of seal(), so a message that is too large leaves the session's sealer untouched.
  // An empty encoding is treated the same way.
  if (encoded.empty() || encoded.size() > kMaxEncodedInner) return std::unexpected(SealFailure::Size);
  auto sealed = open.sender.seal(encoded);
  if (!sealed) return std::unexpected(SealFailure::Sealing);
  return std::move(*sealed);
}

}  // namespace

// The two ends number their streams from separate halves of the 32-bit range: the initiator from
// 1, the responder from 0x80000000. Both can therefore open streams at the same moment without
// agreeing on ids, until the initiator has used up 0x7fffffff of them.
Open::Open(const SessionId& id, const stream::FrameKey& send_key, const stream::FrameKey& receive_key, bool initiator)
    : session_id(id), sender(send_key, id), receiver(receive_key, id), next_stream(initiator ? 1u : 0x80000000u) {}

const SessionId& Session::session_id() const {
  if (const auto* i = std::get_if<Initiating>(&phase)) return i->initiator->session_id();
  if (const auto* r = std::get_if<Responding>(&phase)) return r->responder->session_id();
  return std::get<Established>(phase).open->session_id;
}

Sessions::Sessions(DeviceId own_id, const crypto::PrivateKey& own_key, runtime::Clock& clock, crypto::Rng* rng,
                   InboundStreamHandler inbound)
    : Sessions(own_id, own_key, clock, rng, std::move(inbound), runtime::bounded_channel<ActorOut>(kActorOutEvents)) {}

// Takes the channel as a pair so that its two ends can be moved into separate members. The private
// key and the clock are kept by pointer and must outlive this object.
Sessions::Sessions(DeviceId own_id, const crypto::PrivateKey& own_key, runtime::Clock& clock, crypto::Rng* rng,
                   InboundStreamHandler inbound,
                   std::pair<runtime::Sender<ActorOut>, runtime::Receiver<ActorOut>> events)
    : own_id_(own_id), own_key_(&own_key), clock_(&clock), rng_(rng != nullptr ? rng : &os_),
      inbound_(std::move(inbound)), events_tx_(std::move(events.first)), events_rx_(std::move(events.second)) {}

std::uint64_t Sessions::now() const { return now_secs(*clock_); }

// Null both without a session and during a handshake. The pointer holds only until the entry is
// erased or its phase replaced, so it is fetched again after a co_await that could do either.
Open* Sessions::established(const DeviceId& peer) {
  auto it = table_.find(peer);
  return it == table_.end() ? nullptr : it->second.open();
}

// ---- sending -------------------------------------------------------------

runtime::Awaitable<void> Sessions::send_close(SessionHost& host, const DeviceId& peer, const SessionId& id,
                                              std::uint8_t code) {
  const PipeMsg message{pipe::Close{id, code}};
  co_await send_message(host, peer, message);
}

runtime::Awaitable<void> Sessions::send_data(SessionHost& host, const DeviceId& peer, const pipe::Data& frame) {
  const PipeMsg message{frame};
  co_await send_message(host, peer, message);
}

// Works for ids that have no entry in open.streams too, which refused opens rely on. The local
// multiplexer hears the reset first, so that it also takes the stream as over; if sealing fails,
// nothing is sent.
runtime::Awaitable<void> Sessions::send_reset(SessionHost& host, Open& open, const DeviceId& peer, std::uint32_t s,
                                              std::uint16_t code) {
  const Inner inner{s, msg::Reset{code}};
  (void)open.mux.feed(inner);
  auto sealed = open.sender.seal(stream::encode_inner(inner));
  if (!sealed) co_return;
  co_await send_data(host, peer, *sealed);
}

// Does not wait: a full inbound channel, a departed owner and an unknown stream all yield false,
// and the caller decides what that costs. A message that was not taken is dropped along with its
// hold, which frees its share of the budget.
bool Sessions::deliver(Open& open, std::uint32_t s, StreamMsg m, stream::ReassemblyBudget::Hold hold) {
  auto it = open.streams.find(s);
  if (it == open.streams.end()) return false;
  return it->second.inbound.try_send(StreamItem{std::move(m), std::move(hold)}).has_value();
}

// Purely local: the peer hears nothing, and the owner only sees its inbound channel end. The
// forwarder is stopped by the signal and, if it waits for credit, by the closed allowance. An
// unknown stream is ignored, so callers need not check first.
void Sessions::drop_stream(Open& open, std::uint32_t s) {
  auto it = open.streams.find(s);
  if (it == open.streams.end()) return;
  if (it->second.stop) (void)it->second.stop->send(true);
  if (it->second.allowance) it->second.allowance->close();
  open.streams.erase(it);
}

runtime::Awaitable<void> Sessions::reset_stream(SessionHost& host, const DeviceId& peer, std::uint32_t s,
                                                std::uint16_t code) {
  Open* open = established(peer);
  if (open == nullptr || !open->streams.contains(s)) co_return;
  (void)deliver(*open, s, msg::Reset{code});
  // The owner is told and the entry removed before the send, which may suspend; messages that
  // arrive meanwhile find no stream.
  drop_stream(*open, s);
  co_await send_reset(host, *open, peer, s, code);
}

// ---- session lifecycle ---------------------------------------------------

runtime::Awaitable<void> Sessions::close_session(SessionHost& host, const DeviceId& peer, std::uint8_t code) {
  auto it = table_.find(peer);
  if (it == table_.end()) co_return;
  // The session leaves the table before the Close is sent, so nothing handled during that send can
  // still use it. `peer` is read after the erase and must not refer to the table's own key;
  // callers that walk the table copy the ids first.
  Session gone = std::move(it->second);
  table_.erase(it);
  const std::uint16_t local = local_reset_code(code);
  if (Open* open = gone.open()) {
    reset_streams(*open, local);
  } else {
    answer_opens(gone.opens, stream_reset(local));
  }
  co_await send_close(host, peer, gone.session_id(), code);
}

// Like close_session() but without a Close, as the peer cannot be reached. Opens still queued hear
// Offline rather than a reset.
void Sessions::on_unreachable(const DeviceId& device) {
  auto it = table_.find(device);
  if (it == table_.end()) return;
  Session gone = std::move(it->second);
  table_.erase(it);
  if (Open* open = gone.open()) {
    reset_streams(*open, reset_code::kInternal);
  } else {
    answer_opens(gone.opens, offline());
  }
}

void Sessions::reset_all() {
  for (auto& [peer, session] : table_) {
    if (Open* open = session.open()) {
      for (auto& [id, side] : open->streams) (void)side.inbound.try_send(StreamItem{msg::Reset{reset_code::kInternal}});
    }
    answer_opens(session.opens, offline());
  }
  // Dropping the entries drops the stop signals unfired, which ends the
  // forwarders just the same.
  for (auto& [peer, session] : table_) {
    if (Open* open = session.open()) {
      for (auto& [id, side] : open->streams) {
        if (side.allowance) side.allowance->close();
      }
    }
  }
  table_.clear();
}

runtime::Awaitable<void> Sessions::close_inactive(SessionHost& host, const chain::VerifiedChain& chain) {
  std::vector<DeviceId> gone;
  for (const auto& [peer, session] : table_) {
    if (!chain.active.contains(peer)) gone.push_back(peer);
  }
  for (const auto& peer : gone) co_await close_session(host, peer, close_code::kRevoked);
}

// Earliest wall-clock second at which a session falls due, counted from `since`, which starts anew
// when the handshake completes. The addition saturates, so it cannot wrap round to a deadline long
// past.
std::optional<std::uint64_t> Sessions::expiry_deadline() const {
  std::optional<std::uint64_t> out;
  for (const auto& [peer, session] : table_) {
    const bool open = std::holds_alternative<Session::Established>(session.phase);
    const std::uint64_t at = saturating_add(session.since, open ? kSessionLifeSecs : kHandshakeLimitSecs);
    if (!out || at < *out) out = at;
  }
  return out;
}

std::optional<runtime::Clock::TimePoint> Sessions::stall_deadline() const {
  std::optional<runtime::Clock::TimePoint> out;
  for (const auto& [peer, session] : table_) {
    const auto* e = std::get_if<Session::Established>(&session.phase);
    if (e == nullptr) continue;
    for (const auto& [id, side] : e->open->streams) {
      if (!side.attach || !side.attach->assembler.active()) continue;
      const auto at = side.attach->fragment_clock + kFragmentStall;
      if (!out || at < *out) out = at;
    }
  }
  return out;
}

runtime::Awaitable<void> Sessions::expire_sessions(SessionHost& host) {
  const std::uint64_t t = now();
  std::vector<std::pair<DeviceId, std::uint8_t>> due;
  for (const auto& [peer, session] : table_) {
    // A wall clock set back behind `since` gives age 0 rather than a huge unsigned difference.
    const std::uint64_t age = t > session.since ? t - session.since : 0;
    if (std::holds_alternative<Session::Established>(session.phase)) {
      if (saturating_add(session.since, kSessionLifeSecs) <= t) due.emplace_back(peer, close_code::kEnded);
    } else if (age > kHandshakeLimitSecs - 1) {
      due.emplace_back(peer, close_code::kHandshakeTimeout);
    }
  }
  for (const auto& [peer, code] : due) co_await close_session(host, peer, code);
}

runtime::Awaitable<void> Sessions::reap_stalled_attach(SessionHost& host) {
  const auto t = clock_->now();
  std::vector<std::pair<DeviceId, std::uint32_t>> due;
  for (auto& [peer, session] : table_) {
    Open* open = session.open();
    if (open == nullptr) continue;
    for (const auto& [id, side] : open->streams) {
      // The same test as in stall_deadline(), so a timer that fired finds its stream. The resets
      // wait until the walk is over, as they erase entries.
      if (side.attach && side.attach->assembler.active() && side.attach->fragment_clock + kFragmentStall <= t) {
        due.emplace_back(peer, id);
      }
    }
  }
  for (const auto& [peer, s] : due) co_await reset_stream(host, peer, s, reset_code::kCancelled);
}

runtime::Awaitable<void> Sessions::timers_due() {
  std::optional<runtime::Clock::TimePoint> wake = stall_deadline();
  if (auto expiry = expiry_deadline()) {
    const std::uint64_t t = now();
    const auto wall = clock_->system_now().time_since_epoch();
    const std::uint64_t wait = wall.count() < 0 ? *expiry : (*expiry > t ? *expiry - t : 0);
    // Turns the wall-clock expiry into a point on the clock that sleep_until() uses: expiry 1000
    // at second 940 gives 60 s from now, and one already past gives 0. The cap of 2^30 s, some 34
    // years, keeps a saturated expiry from overflowing the addition.
    const auto at =
        clock_->now() + std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(wait, 1u << 30)));
    if (!wake || at < *wake) wake = at;
  }
  // Without a deadline a plain return would look like a timer that is due, so it waits on never_
  // instead.
  if (!wake) {
    co_await never_.cancelled();
    co_return;
  }
  co_await clock_->sleep_until(*wake);
}

// The form that does not wait. Owners' messages go ahead of timers, and an empty Event stands for
// a timer that is due; both comparisons include the deadline itself, as the sweeps do.
std::optional<Sessions::Event> Sessions::try_event() {
  if (auto got = events_rx_.try_receive()) return Event{std::move(*got)};
  const auto stall = stall_deadline();
  const auto expiry = expiry_deadline();
  if ((stall && *stall <= clock_->now()) || (expiry && *expiry <= now())) return Event{std::monostate{}};
  return std::nullopt;
}

runtime::Awaitable<void> Sessions::on_event(SessionHost& host, Event ev) {
  if (auto* out = std::get_if<ActorOut>(&ev.value)) {
    co_await on_out(host, std::move(*out));
    co_return;
  }
  // The empty event does not say which deadline passed, so both sweeps run and pick out what is
  // due. Expiry goes first, as a closed session takes its stalled streams with it.
  co_await expire_sessions(host);
  co_await reap_stalled_attach(host);
}

// Returns whether the command belonged here, not whether it succeeded: a refused open is answered
// through its reply and still yields true, while false leaves any other command to the caller.
runtime::Awaitable<bool> Sessions::on_command(SessionHost& host, CloudCmd& command, bool pending) {
  if (auto* open = std::get_if<cmd::Open>(&command)) {
    const chain::VerifiedChain* chain = host.chain();
    if (chain == nullptr || pending) {
      (void)open->reply.send(std::unexpected(CloudError{CloudError::NotActive{CloudStateKind::Pending}}));
    } else if (!chain->active.contains(open->device)) {
      (void)open->reply.send(std::unexpected(CloudError{CloudError::UnknownDevice{}}));
    } else {
      co_await start_open(host, open->device, std::move(open->op), std::move(open->reply));
    }
    co_return true;
  }
  co_return false;
}

// ---- opening -------------------------------------------------------------

runtime::Awaitable<void> Sessions::start_open(SessionHost& host, const DeviceId& peer, stream::Op op, OpenReply reply) {
  if (peer == own_id_) {
    (void)reply.send(std::unexpected(CloudError{CloudError::SelfTarget{}}));
    co_return;
  }
  // One session serves all opens to a peer. If it is established the stream opens at once; during
  // a handshake the open is queued, and on_hs2() or on_hs3() flushes it.
  if (auto it = table_.find(peer); it != table_.end()) {
    if (it->second.open() != nullptr) {
      co_await flush_open(host, peer, std::move(op), std::move(reply));
    } else {
      it->second.opens.emplace_back(std::move(op), std::move(reply));
    }
    co_return;
  }
  const chain::VerifiedChain* chain = host.chain();
  if (chain == nullptr) {
    (void)reply.send(std::unexpected(offline()));
    co_return;
  }
  auto started = handshake::Initiator::start(*chain, own_id_, peer, *own_key_, *rng_);
  if (!started) {
    (void)reply.send(std::unexpected(offline()));
    co_return;
  }
  Session session{.phase = Session::Initiating{std::make_unique<handshake::Initiator>(std::move(started->first))},
                  .peer = peer,
                  .since = now()};
  session.opens.emplace_back(std::move(op), std::move(reply));
  // In the table before Hs1 goes out, because on_hs2() ignores an answer for which it finds no
  // Initiating entry with the same session id.
  table_.insert_or_assign(peer, std::move(session));
  const PipeMsg message{std::move(started->second)};
  co_await send_message(host, peer, message);
}

// Builds both ends of a stream: the actor keeps a StreamSide, the forwarder gets its parts and the
// caller the CloudStream. An attach stream is paced by a gate with one permit, so the forwarder
// holds back the next message until the permit returns; an operation stream is paced by bytes,
// 524288 to begin with.
std::shared_ptr<CloudStream> Sessions::make_stream(Open& open, const DeviceId& peer, std::uint32_t s, bool attach,
                                                   const boost::asio::any_io_executor& ex) {
  auto [in_tx, in_rx] = runtime::bounded_channel<StreamItem>(kInboundMessages);
  auto [out_tx, out_rx] = runtime::bounded_channel<StreamItem>(attach ? kAttachOutbound : kOperationOutbound);
  auto [stop_tx, stop_rx] = runtime::oneshot_channel<bool>();
  // emplace() below leaves an existing key as it is, so a leftover stream with this id has to go
  // first.
  drop_stream(open, s);
  StreamSide side{.inbound = std::move(in_tx), .stop = std::move(stop_tx)};
  std::shared_ptr<Permits> gate;
  if (attach) {
    side.attach = std::make_unique<AttachState>(open.budget, clock_->now());
    gate = std::make_shared<Permits>(1);
  } else {
    side.allowance = std::make_shared<Permits>(kSendAllowance);
  }
  // Spawned before `side` is moved into the map, since the parts take a copy of side.allowance.
  // Just one of gate and allowance is set, which is how forward() tells the two kinds apart.
  spawn_forwarder(ex, ForwarderParts{peer, s, open.session_id, std::move(stop_rx), std::move(out_rx), gate,
                                     side.allowance, events_tx_});
  open.streams.emplace(s, std::move(side));
  return std::make_shared<CloudStream>(std::move(in_rx), std::move(out_tx), *clock_);
}

bool Sessions::add_stream(Open& open, const DeviceId& peer, std::uint32_t s, const stream::Op& op,
                          const boost::asio::any_io_executor& ex) {
  // Checked before a stream is made, so that no forwarder starts for nothing. on_hs1() turns peers
  // away without a handler, but a peer may still open streams in a session that this side
  // initiated.
  if (!inbound_) return false;
  auto cloud_stream = make_stream(open, peer, s, std::holds_alternative<stream::op::Attach>(op), ex);
  inbound_(peer, op, std::move(cloud_stream));
  return true;
}

runtime::Awaitable<void> Sessions::flush_open(SessionHost& host, const DeviceId& peer, stream::Op op, OpenReply reply) {
  auto it = table_.find(peer);
  if (it == table_.end()) {
    (void)reply.send(std::unexpected(offline()));
    co_return;
  }
  Open* open = it->second.open();
  if (open == nullptr) {
    (void)reply.send(std::unexpected(stream_reset(reset_code::kInternal)));
    co_return;
  }
  const std::uint32_t s = open->next_stream;
  // Stops at the top value instead of wrapping to 0. The id is used up even if the open fails
  // below.
  if (open->next_stream != std::numeric_limits<std::uint32_t>::max()) ++open->next_stream;
  const auto ex = co_await boost::asio::this_coro::executor;
  auto cloud_stream = make_stream(*open, peer, s, std::holds_alternative<stream::op::Attach>(op), ex);
  const Inner inner{s, msg::Open{std::move(op)}};
  auto fed = open->mux.feed(inner);
  if (!fed) {
    drop_stream(*open, s);
    (void)reply.send(std::unexpected(stream_reset(reset_code::kProtocolError)));
    co_return;
  }
  if (*fed && std::holds_alternative<event::Refused>(**fed)) {
    // The session already carries as many streams as it may: the open is
    // not recorded, so nothing may go out on this id.
    drop_stream(*open, s);
    (void)reply.send(std::unexpected(stream_reset(reset_code::kTooLarge)));
    co_return;
  }
  // Sealed before the owner receives the stream, so the Open precedes anything the owner can
  // write. Each failure after make_stream() drops the new stream before it is answered, which also
  // stops the forwarder.
  auto sealed = open->sender.seal(stream::encode_inner(inner));
  if (!sealed) {
    drop_stream(*open, s);
    (void)reply.send(std::unexpected(stream_reset(reset_code::kInternal)));
    co_return;
  }
  // A reply nobody waits for any more drops the stream here; its forwarder
  // then reports the owner gone.
  (void)reply.send(std::move(cloud_stream));
  co_await send_data(host, peer, *sealed);
}

runtime::Awaitable<void> Sessions::flush_queued(SessionHost& host, const DeviceId& peer,
                                                std::vector<std::pair<stream::Op, OpenReply>> opens) {
  for (auto& [op, reply] : opens) co_await flush_open(host, peer, std::move(op), std::move(reply));
}

// ---- what owners write ---------------------------------------------------

runtime::Awaitable<void> Sessions::on_out(SessionHost& host, ActorOut ev) {
  // Events of a session that has gone are dropped, with their permits.
  if (auto* m = std::get_if<ActorOut::Message>(&ev.event)) {
    const Open* open = established(m->peer);
    if (open == nullptr || open->session_id != m->session) co_return;
    co_await send_out(host, m->peer, m->stream, std::move(m->msg), std::move(m->permit));
    co_return;
  }
  const auto closed = std::get<ActorOut::Closed>(ev.event);
  Open* open = established(closed.peer);
  if (open == nullptr || open->session_id != closed.session) co_return;
  auto it = open->streams.find(closed.stream);
  if (it == open->streams.end()) co_return;
  // The peer has finished and this side has not said End: the owner's close then counts as a
  // proper end rather than a cancellation.
  const bool answer_end = it->second.end_received && !it->second.end_sent;
  if (!it->second.attach) {
    if (answer_end) {
      co_await send_end(host, closed.peer, closed.stream);
      co_return;
    }
    // Three ends for an operation stream: End if the peer is done, as above; silence if this
    // side's End went out earlier; otherwise a Reset, so that the peer does not wait for the rest.
    const bool ended = it->second.end_sent;
    drop_stream(*open, closed.stream);
    if (!ended) co_await send_reset(host, *open, closed.peer, closed.stream, reset_code::kCancelled);
    co_return;
  }
  if (answer_end) co_await send_end(host, closed.peer, closed.stream);
  open = established(closed.peer);
  if (open == nullptr) co_return;
  it = open->streams.find(closed.stream);
  if (it == open->streams.end() || !it->second.attach) co_return;
  // Records still queued go out first as credit allows; pump_stream() finishes the stream once the
  // queue is empty.
  it->second.attach->closing = true;
  auto outcome = co_await pump_stream(host, closed.peer, closed.stream);
  co_await finish_pump(host, closed.peer, closed.stream, std::move(outcome));
}

// An End from the actor itself holds no gate permit. It takes the same path as the owner's
// messages, so on an attach stream it joins the queue with the records that still wait for credit.
runtime::Awaitable<void> Sessions::send_end(SessionHost& host, const DeviceId& peer, std::uint32_t s) {
  StreamMsg end = msg::End{};
  std::optional<GatePermit> none;
  co_await send_out(host, peer, s, std::move(end), std::move(none));
}

runtime::Awaitable<void> Sessions::send_out(SessionHost& host, const DeviceId& peer, std::uint32_t s, StreamMsg m,
                                            std::optional<GatePermit> permit) {
  Open* open = established(peer);
  if (open == nullptr) co_return;
  auto it = open->streams.find(s);
  if (it == open->streams.end()) co_return;
  if (it->second.attach) {
    if (const auto* reset = std::get_if<msg::Reset>(&m)) {
      co_await reset_stream(host, peer, s, reset->code);
      co_return;
    }
    const bool is_end = std::holds_alternative<msg::End>(m);
    if (auto refused = enqueue(*it->second.attach, std::move(m), std::move(permit))) {
      co_await reset_stream(host, peer, s, *refused);
      co_return;
    }
    // Set when the End is queued, not when it is sealed, so that a Closed event that comes
    // meanwhile does not queue a second one.
    if (is_end) it->second.end_sent = true;
    auto outcome = co_await pump_stream(host, peer, s);
    co_await finish_pump(host, peer, s, std::move(outcome));
    co_return;
  }
  const Sealed note = std::holds_alternative<msg::End>(m) ? Sealed::EndSent : Sealed::Nothing;
  const Inner inner{s, std::move(m)};
  auto outcome = co_await send_inner(host, peer, *open, inner, note);
  if (std::holds_alternative<PumpOutcome::Refused>(outcome.value)) {
    // The owner wrote what its stream no longer takes: only the owner hears.
    open = established(peer);
    if (open == nullptr) co_return;
    (void)deliver(*open, s, msg::Reset{reset_code::kProtocolError});
    drop_stream(*open, s);
    co_return;
  }
  co_await finish_pump(host, peer, s, std::move(outcome));
}

// Passes one message through the multiplexer, the sealer and the pipe. A failure is only reported,
// as an outcome for the caller or finish_pump() to act on; no stream is reset and no session
// closed here.
runtime::Awaitable<PumpOutcome> Sessions::send_inner(SessionHost& host, const DeviceId& peer, Open& open,
                                                     const Inner& inner, Sealed note) {
  auto fed = open.mux.feed(inner);
  if (!fed) co_return PumpOutcome{PumpOutcome::Refused{}};
  auto sealed = seal_checked(open, inner);
  if (!sealed) {
    if (sealed.error() == SealFailure::Size) {
      co_return PumpOutcome{PumpOutcome::ResetStream{reset_code::kTooLarge}};
    }
    co_return PumpOutcome{PumpOutcome::CloseSession{close_code::kLimitReached}};
  }
  // Once sealed, the message counts as sent. All bookkeeping happens before send_data(), because
  // `open` may not outlive that suspension.
  const auto sending = open.streams.find(inner.stream);
  if (sending != open.streams.end()) {
    if (note == Sealed::EndSent) sending->second.end_sent = true;
    // Only the last piece of a record takes it off the queue, so a record that waits for credit
    // halfway stays queued.
    if (note == Sealed::RecordSent && sending->second.attach) pop_sent(*sending->second.attach);
  }
  if (*fed) {
    if (const auto* c = std::get_if<event::Closed>(&**fed)) drop_stream(open, c->stream);
    if (const auto* r = std::get_if<event::Reset>(&**fed)) drop_stream(open, r->stream);
  }
  co_await send_data(host, peer, *sealed);
  co_return PumpOutcome{PumpOutcome::Done{}};
}

// Sends an attach stream's queued records piece by piece until next_record() has none to give.
// Session and stream are looked up each round, as send_inner() suspends. It runs again when a
// message is queued, credit arrives or the owner closes.
runtime::Awaitable<PumpOutcome> Sessions::pump_stream(SessionHost& host, const DeviceId& peer, std::uint32_t s) {
  for (;;) {
    Open* open = established(peer);
    if (open == nullptr) co_return PumpOutcome{PumpOutcome::Done{}};
    auto it = open->streams.find(s);
    if (it == open->streams.end() || !it->second.attach) co_return PumpOutcome{PumpOutcome::Done{}};
    AttachState& state = *it->second.attach;
    auto next = next_record(state);
    if (!next) {
      // The owner is gone and nothing is left to send: if an End was among it, the stream is
      // dropped quietly, otherwise the peer gets a Reset so that it does not take the cut for a
      // proper end.
      if (state.closing && state.queue.empty()) {
        if (it->second.end_sent) {
          drop_stream(*open, s);
        } else {
          co_await reset_stream(host, peer, s, reset_code::kCancelled);
        }
      }
      co_return PumpOutcome{PumpOutcome::Done{}};
    }
    const Inner inner{s, std::move(next->msg)};
    const Sealed note = next->complete ? Sealed::RecordSent : Sealed::Nothing;
    auto outcome = co_await send_inner(host, peer, *open, inner, note);
    if (!std::holds_alternative<PumpOutcome::Done>(outcome.value)) co_return outcome;
  }
}

// Turns an outcome into action: a refusal or a reset costs the stream, CloseSession the session,
// and Done needs nothing.
runtime::Awaitable<void> Sessions::finish_pump(SessionHost& host, const DeviceId& peer, std::uint32_t s,
                                               PumpOutcome outcome) {
  if (std::holds_alternative<PumpOutcome::Refused>(outcome.value)) {
    if (established(peer) != nullptr) co_await reset_stream(host, peer, s, reset_code::kProtocolError);
  } else if (const auto* r = std::get_if<PumpOutcome::ResetStream>(&outcome.value)) {
    if (established(peer) != nullptr) co_await reset_stream(host, peer, s, r->code);
  } else if (const auto* c = std::get_if<PumpOutcome::CloseSession>(&outcome.value)) {
    co_await close_session(host, peer, c->code);
  }
}

runtime::Awaitable<PumpOutcome> Sessions::note_received(SessionHost& host, const DeviceId& peer, std::uint32_t s,
                                                        std::size_t n) {
  Open* open = established(peer);
  if (n == 0 || open == nullptr) co_return PumpOutcome{PumpOutcome::Done{}};
  auto it = open->streams.find(s);
  if (it == open->streams.end() || !it->second.attach) co_return PumpOutcome{PumpOutcome::Done{}};
  AttachState& state = *it->second.attach;
  // take() yields a Credit only when enough has been counted. That Credit skips the record queue
  // and is sealed at once; queued behind records, it could leave both ends waiting for each
  // other's credit.
  const auto credit = state.credit.take(n);
  if (!credit) co_return PumpOutcome{PumpOutcome::Done{}};
  const Inner inner{s, *credit};
  co_return co_await send_inner(host, peer, *open, inner, Sealed::Nothing);
}

// ---- what peers send -----------------------------------------------------

runtime::Awaitable<void> Sessions::on_pipe(SessionHost& host, const DeviceId& sender,
                                           const std::vector<std::uint8_t>& bytes) {
  auto parsed = parse_pipe(bytes);
  if (!parsed) {
    if (parsed.error() == Error::UnknownVersion && !bytes.empty()) {
      if (auto id = first_session_id(bytes)) {
        // Answered in the sender's own version, so that it can read it.
        auto out = encode_pipe(PipeMsg{pipe::Close{*id, close_code::kVersion}});
        out[0] = bytes[0];
        co_await host.send_pipe(sender, std::move(out));
        co_return;
      }
    }
    log::warn(kTarget, "undecodable pipe message sender={}", util::hex(sender));
    co_return;
  }
  if (auto* hs1 = std::get_if<pipe::Hs1>(&*parsed)) {
    co_await on_hs1(host, sender, std::move(*hs1));
  } else if (const auto* hs2 = std::get_if<pipe::Hs2>(&*parsed)) {
    co_await on_hs2(host, sender, *hs2);
  } else if (const auto* hs3 = std::get_if<pipe::Hs3>(&*parsed)) {
    co_await on_hs3(host, sender, *hs3);
  } else if (const auto* data = std::get_if<pipe::Data>(&*parsed)) {
    co_await on_data(host, sender, *data);
  } else {
    const auto& close = std::get<pipe::Close>(*parsed);
    auto it = table_.find(sender);
    // A Close for another session id, such as one since replaced, is ignored. close_session()
    // answers a match with a Close of its own, which ends there because the peer has dropped that
    // session. The peer's code is not passed on: the streams hear kProtocolError.
    if (it != table_.end() && it->second.session_id() == close.session_id)
      co_await close_session(host, sender, close_code::kGeneric);
  }
}

runtime::Awaitable<void> Sessions::on_hs1(SessionHost& host, const DeviceId& sender, pipe::Hs1 hs1) {
  const chain::VerifiedChain* chain = host.chain();
  if (chain == nullptr) co_return;
  if (!chain->active.contains(sender)) {
    co_await send_close(host, sender, hs1.session_id, close_code::kUntrusted);
    co_return;
  }
  if (!inbound_) {
    co_await send_close(host, sender, hs1.session_id, close_code::kGeneric);
    co_return;
  }
  if (auto it = table_.find(sender); it != table_.end()) {
    // Both sides may start at once, and the smaller id keeps its attempt. With ids 1 and 2, device
    // 1 is initiating and refuses device 2's Hs1; device 2 fails this test, gives up its own
    // attempt and answers device 1.
    if (own_id_ < sender && std::holds_alternative<Session::Initiating>(it->second.phase)) {
      co_await send_close(host, sender, hs1.session_id, close_code::kGeneric);
      co_return;
    }
    if (it->second.open() != nullptr) co_await close_session(host, sender, close_code::kEnded);
  }
  // Opens that waited on a given-up attempt move to the new session. They are out of the table
  // from here on, so each early return has to answer them.
  std::vector<std::pair<stream::Op, OpenReply>> kept;
  if (auto it = table_.find(sender); it != table_.end()) {
    kept = std::move(it->second.opens);
    table_.erase(it);
  }

  Entries fetched;
  chain = host.chain();
  if (chain == nullptr) {
    answer_opens(kept, offline());
    co_return;
  }
  // The peer knows a longer chain: with our head at 7 and its head at 9, entries from 8 on are
  // fetched. They are adopted only after sync() accepts them, and a failure there closes the
  // attempt as untrusted.
  if (hs1.head.seq > chain->head.seq) {
    auto more = co_await host.fetch_entries(saturating_add(chain->head.seq, 1));
    if (!more) {
      answer_opens(kept, offline());
      co_return;
    }
    chain = host.chain();
    if (chain == nullptr) {
      answer_opens(kept, offline());
      co_return;
    }
    auto synced = chain::sync(*chain, *more);
    if (!synced) {
      answer_opens(kept, CloudError{CloudError::Trust{trust_from_chain_err(synced.error())}});
      co_await send_close(host, sender, hs1.session_id, close_code::kUntrusted);
      co_return;
    }
    fetched = *more;
    host.adopt_chain(std::move(*more), std::move(*synced));
    chain = host.chain();
  }
  const std::uint64_t own_head = chain->head.seq;
  // The source hands out the fetched entries once, whatever `from` says. With own_head 9, a later
  // call from 10 gets StaleChain and one from 9 an empty list. The flag is shared so that copies
  // of the lambda agree on whether the entries have gone out.
  auto handed = std::make_shared<bool>(false);
  const chain::EntrySource source = [fetched, own_head, handed](std::uint64_t from) -> Result<Entries> {
    if (!fetched.empty() && !*handed) {
      *handed = true;
      return fetched;
    }
    if (from > own_head) return std::unexpected(Error::StaleChain);
    return Entries{};
  };
  auto answered = handshake::Responder::on_hs1(*chain, own_id_, sender, hs1, source, *own_key_, *rng_);
  if (!answered) {
    answer_opens(kept, stream_reset(reset_code::kProtocolError));
    co_await send_close(host, sender, hs1.session_id, reason_for_cloud_err(answered.error()));
    co_return;
  }
  Session session{.opens = std::move(kept),
                  .phase = Session::Responding{std::make_unique<handshake::Responder>(std::move(answered->first))},
                  .peer = sender,
                  .since = now()};
  // Stored before Hs2 is sent, since on_hs3() accepts only a sender with a Responding entry of the
  // same session id.
  table_.insert_or_assign(sender, std::move(session));
  const PipeMsg message{std::move(answered->second)};
  co_await send_message(host, sender, message);
}

runtime::Awaitable<void> Sessions::on_hs2(SessionHost& host, const DeviceId& sender, const pipe::Hs2& hs2) {
  // Finds the handshake this Hs2 answers, or null. Called again after the fetch, during which the
  // attempt may have been closed or replaced.
  auto pending = [&]() -> handshake::Initiator* {
    auto it = table_.find(sender);
    if (it == table_.end() || host.chain() == nullptr) return nullptr;
    auto* i = std::get_if<Session::Initiating>(&it->second.phase);
    if (i == nullptr || i->initiator->session_id() != hs2.session_id) return nullptr;
    return i->initiator.get();
  };
  if (pending() == nullptr) co_return;
  const chain::VerifiedChain* chain = host.chain();
  if (hs2.head.seq > chain->head.seq) {
    auto more = co_await host.fetch_entries(saturating_add(chain->head.seq, 1));
    if (!more) {
      co_await close_session(host, sender, close_code::kGeneric);
      co_return;
    }
    auto synced = chain::sync(*host.chain(), *more);
    if (!synced) {
      co_await close_session(host, sender, close_code::kUntrusted);
      co_return;
    }
    host.adopt_chain(std::move(*more), std::move(*synced));
  }
  handshake::Initiator* initiator = pending();
  if (initiator == nullptr) co_return;
  const chain::EntrySource stale = [](std::uint64_t) -> Result<Entries> { return std::unexpected(Error::StaleChain); };
  auto hs3 = initiator->on_hs2(sender, hs2, stale, *rng_);
  if (!hs3) {
    co_await close_session(host, sender, reason_for_cloud_err(hs3.error()));
    co_return;
  }
  const std::uint64_t t = now();
  const auto& keys = *initiator->keys();
  Session& session = table_.at(sender);
  auto opens = std::move(session.opens);
  session.opens.clear();
  // The new Open is built before the assignment destroys the initiator, so `keys` is read while
  // its source still exists. This side sends with initiator_to_responder and numbers its streams
  // from 1.
  session.phase = Session::Established{
      std::make_unique<Open>(hs2.session_id, keys.initiator_to_responder, keys.responder_to_initiator, true)};
  session.since = t;
  const PipeMsg message{std::move(*hs3)};
  // Hs3 has to precede the queued opens: until the peer has handled it, its session is not
  // established and its on_data() would ignore their frames.
  co_await send_message(host, sender, message);
  co_await flush_queued(host, sender, std::move(opens));
  host.published();
}

runtime::Awaitable<void> Sessions::on_hs3(SessionHost& host, const DeviceId& sender, const pipe::Hs3& hs3) {
  auto it = table_.find(sender);
  const chain::VerifiedChain* chain = host.chain();
  if (it == table_.end() || chain == nullptr) co_return;
  auto* r = std::get_if<Session::Responding>(&it->second.phase);
  if (r == nullptr || r->responder->session_id() != hs3.session_id) co_return;
  auto keys = r->responder->on_hs3(*chain, sender, hs3);
  if (!keys) {
    co_await close_session(host, sender, reason_for_cloud_err(keys.error()));
    co_return;
  }
  auto opens = std::move(it->second.opens);
  // The mirror of on_hs2(): the keys are swapped and `false` starts stream ids at 0x80000000.
  // Assigning a whole new Session would discard the waiting opens, hence the move above.
  it->second = Session{.phase = Session::Established{std::make_unique<Open>(
                           hs3.session_id, keys->responder_to_initiator, keys->initiator_to_responder, false)},
                       .peer = sender,
                       .since = now()};
  co_await flush_queued(host, sender, std::move(opens));
  host.published();
}

runtime::Awaitable<void> Sessions::on_data(SessionHost& host, const DeviceId& sender, const pipe::Data& frame) {
  auto it = table_.find(sender);
  if (it == table_.end()) {
    co_await send_close(host, sender, frame.session_id, close_code::kUnknownSession);
    co_return;
  }
  Open* open = it->second.open();
  // During a handshake there is no receiver to open a frame with, so it is dropped.
  if (open == nullptr) co_return;
  auto opened = open->receiver.open(frame);
  if (!opened) {
    co_await close_session(host, sender, reason_for_cloud_err(opened.error()));
    co_return;
  }
  if (std::holds_alternative<stream::OtherSession>(*opened)) co_return;
  Inner inner = std::get<Inner>(std::move(*opened));
  const std::uint32_t s = inner.stream;
  auto fed = open->mux.feed(inner);
  if (!fed) {
    // A message that breaks the rules of a known stream costs only that stream. A bad Open, or a
    // bad message on an id without an entry, ends the session.
    if (!std::holds_alternative<msg::Open>(inner.msg) && open->streams.contains(s)) {
      (void)deliver(*open, s, msg::Reset{reset_code::kProtocolError});
      drop_stream(*open, s);
      co_await send_reset(host, *open, sender, s, reset_code::kProtocolError);
    } else {
      co_await close_session(host, sender, reason_for_cloud_err(fed.error()));
    }
    co_return;
  }
  const std::optional<stream::MuxEvent> ev = *fed;
  const bool refused = ev && std::holds_alternative<event::Refused>(*ev);
  // Routed before the event is acted on: an End that completes the stream must reach the owner
  // before drop_stream() ends its channel.
  co_await route_inner(host, sender, std::move(inner), refused);
  if (!ev) co_return;
  open = established(sender);
  if (open == nullptr) co_return;
  // A peer's Reset is delivered to the owner here, since neither route_inner() nor route_attach()
  // passes it on. A refused open made no local stream, so only the peer is told.
  if (const auto* c = std::get_if<event::Closed>(&*ev)) {
    drop_stream(*open, c->stream);
  } else if (const auto* r = std::get_if<event::Reset>(&*ev)) {
    (void)deliver(*open, r->stream, msg::Reset{r->code});
    drop_stream(*open, r->stream);
  } else if (const auto* f = std::get_if<event::Refused>(&*ev)) {
    co_await send_reset(host, *open, sender, f->stream, f->code);
  }
}

runtime::Awaitable<void> Sessions::route_inner(SessionHost& host, const DeviceId& sender, Inner inner, bool refused) {
  Open* open = established(sender);
  if (open == nullptr) co_return;
  const std::uint32_t s = inner.stream;
  if (auto* o = std::get_if<msg::Open>(&inner.msg)) {
    if (refused) co_return;
    const auto ex = co_await boost::asio::this_coro::executor;
    if (!add_stream(*open, sender, s, o->op, ex))
      co_await send_reset(host, *open, sender, s, reset_code::kNotSupported);
    co_return;
  }
  if (const auto* credit = std::get_if<msg::Credit>(&inner.msg)) {
    if (credit->bytes == 0) {
      co_await reset_stream(host, sender, s, reset_code::kProtocolError);
      co_return;
    }
    auto it = open->streams.find(s);
    if (it == open->streams.end()) co_return;
    if (it->second.attach) {
      add_credit(*it->second.attach, credit->bytes);
      auto outcome = co_await pump_stream(host, sender, s);
      co_await finish_pump(host, sender, s, std::move(outcome));
    } else if (it->second.allowance) {
      const std::uint64_t a = it->second.allowance->available();
      // Does not lift the allowance above its starting size: with 500000 left, a credit of 262144
      // adds only 24288 and makes 524288. The forwarder may take permits between the two calls,
      // but that only lowers the count.
      if (a < kSendAllowance) it->second.allowance->add(std::min<std::uint64_t>(credit->bytes, kSendAllowance - a));
    }
    co_return;
  }
  auto it = open->streams.find(s);
  if (it == open->streams.end()) co_return;
  if (it->second.attach) {
    co_await route_attach(host, sender, s, std::move(inner.msg));
    co_return;
  }
  // The peer's reset reaches the owner once, through the multiplexer's event.
  if (std::holds_alternative<msg::Reset>(inner.msg)) co_return;
  const bool is_end = std::holds_alternative<msg::End>(inner.msg);
  auto delivered = it->second.inbound.try_send(StreamItem{std::move(inner.msg)});
  if (!delivered) {
    // An owner that let go of its end reads nothing more, but what it wrote
    // before (an answer given before the request's end) may still be on
    // its way out: its close decides how the stream ends once that is
    // sent, never a reset that overtakes it. Only a slow owner costs it.
    if (delivered.error().code == runtime::TrySendCode::Closed) co_return;
    // The owner's channel is full, so no Reset is queued for it; it reads what is there and then
    // sees the stream end.
    drop_stream(*open, s);
    co_await send_reset(host, *open, sender, s, reset_code::kCancelled);
    co_return;
  }
  // Only a delivered End counts; on_out() later uses this flag to answer with an End instead of a
  // Reset.
  if (is_end) it->second.end_received = true;
}

runtime::Awaitable<void> Sessions::route_attach(SessionHost& host, const DeviceId& sender, std::uint32_t s,
                                                StreamMsg m) {
  Open* open = established(sender);
  if (open == nullptr) co_return;
  auto it = open->streams.find(s);
  if (it == open->streams.end()) co_return;
  StreamSide& side = it->second;
  AttachState& state = *side.attach;
  if (side.end_received && is_fragment_part(m)) {
    co_await reset_stream(host, sender, s, reset_code::kProtocolError);
    co_return;
  }
  if (auto* text = std::get_if<msg::Text>(&m)) {
    // A whole Text may not interrupt a record that is still being rebuilt from pieces.
    if (state.assembler.active()) {
      co_await reset_stream(host, sender, s, reset_code::kProtocolError);
      co_return;
    }
    const std::size_t n = text->text.size();
    // Whole records count until read, as rebuilt ones do.
    auto hold = open->budget.hold(n);
    if (!hold) {
      co_await reset_stream(host, sender, s, reset_code::kTooLarge);
      co_return;
    }
    if (!deliver(*open, s, std::move(m), std::move(*hold))) {
      co_await reset_stream(host, sender, s, reset_code::kCancelled);
      co_return;
    }
    // Credit goes back once the record is accepted, not once it is read; what bounds unread
    // records is their hold on the session's budget.
    auto outcome = co_await note_received(host, sender, s, n);
    co_await finish_pump(host, sender, s, std::move(outcome));
    co_return;
  }
  if (std::holds_alternative<msg::Data>(m) || std::holds_alternative<msg::FragStart>(m) ||
      std::holds_alternative<msg::FragEnd>(m)) {
    const auto* data = std::get_if<msg::Data>(&m);
    // Taken before feed() consumes the message. Only Data bytes earn credit, so FragStart and
    // FragEnd count as 0.
    const std::size_t n = data != nullptr ? data->bytes.size() : 0;
    // An empty Data is no progress: it does not push back the stall deadline, so empty pieces
    // alone do not keep a half-built record alive.
    const bool progress = std::holds_alternative<msg::FragStart>(m) || n > 0;
    auto fed = state.assembler.feed(std::move(m));
    if (!fed) {
      co_await reset_stream(host, sender, s,
                            fed.error() == Error::LimitReached ? reset_code::kTooLarge : reset_code::kProtocolError);
      co_return;
    }
    if (progress && state.assembler.active()) state.fragment_clock = clock_->now();
    if (*fed) {
      // The record goes on counting in the budget until its owner reads it.
      if (!deliver(*open, s, msg::Text{std::move((*fed)->text)}, std::move((*fed)->hold))) {
        co_await reset_stream(host, sender, s, reset_code::kCancelled);
        co_return;
      }
    }
    auto outcome = co_await note_received(host, sender, s, n);
    co_await finish_pump(host, sender, s, std::move(outcome));
    co_return;
  }
  if (std::holds_alternative<msg::End>(m)) {
    // An End in the middle of a record would leave the record cut off, so it resets the stream.
    if (state.assembler.active()) {
      co_await reset_stream(host, sender, s, reset_code::kProtocolError);
      co_return;
    }
    if (!side.inbound.try_send(StreamItem{msg::End{}})) {
      co_await reset_stream(host, sender, s, reset_code::kCancelled);
      co_return;
    }
    side.end_received = true;
    co_return;
  }
  // A Head has no place on an attach stream. A Reset passes through here without effect, because
  // on_data() handles it through the multiplexer's event.
  if (std::holds_alternative<msg::Head>(m)) co_await reset_stream(host, sender, s, reset_code::kProtocolError);
}

}  // namespace corvane::cloud
