// The outbound channel of one frontend connection: the tasks that produce
// wire messages for it feed two lanes, and the connection's one writer task
// drains them with next().
//  - A queue of up to 32 messages, each delivered once and in order.
//  - The latest-state slot, holding only the newest UI state snapshot (with
//    the index of the first chat row it carries), so a slow client skips
//    snapshots instead of building up a backlog.
//
//   auto [tx, rx] = ui::outbound_channel<protocol::OutboundMessage>();
//   if (!tx.try_send(ready)) ...          // full, or the writer is gone
//   if (!tx.publish_state(snapshot)) ...  // the writer is gone: stop feeding
//   while (auto msg = co_await rx.next()) write(*msg);
//
// Producers never wait. The message type comes from the wire protocol; the
// channel only needs to tell a state message (never queued: states go
// through the slot) and to make one from the slot.
//
// Threads: senders may be copied and used from any thread; messages sent
// from different copies keep the order in which they were appended. The
// receiver belongs to one writer task, with at most one next() in flight. A
// next() abandoned while it waits (a ping timer won a race) loses nothing:
// a message leaves the queue, and a snapshot counts as seen, only in the
// step that returns it.
//
// Both lanes end when the last sending handle of each is released; a
// queue-only or slot-only handle (queue_sender, state_sender) keeps just
// its own lane open.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait_list.h"

namespace corvane::ui {

struct AppState;
// A published snapshot: never changed again, shared by reference.
using SharedAppState = std::shared_ptr<const AppState>;

// What a `state` message carries.
struct StateUpdate {
  SharedAppState state;
  std::optional<std::uint64_t> messages_from;  // first chat row carried; none: all
};

template <class M>
concept OutboundMessageType = std::movable<M> && requires(const M& message, StateUpdate update) {
  { message.is_state() } -> std::same_as<bool>;
  { M::from_state(std::move(update)) } -> std::same_as<M>;
};

inline constexpr std::size_t kOutboundQueueCapacity = 32;

enum class QueueOutcome { Queued, Full, Closed };

namespace detail {

template <class M>
struct OutboundShared {
  std::mutex mu;
  std::deque<M> queue;              // guarded by mu; at most kOutboundQueueCapacity
  std::size_t queue_senders = 0;    // guarded by mu
  std::size_t slot_senders = 0;     // guarded by mu
  std::optional<StateUpdate> slot;  // guarded by mu
  std::uint64_t version = 0;        // raised by every store; guarded by mu
  bool receiver_gone = false;       // guarded by mu
  runtime::WaitList writer;         // the receiver's next(); guarded by mu
};

// One counted handle on a lane: `Count` picks the lane's sender count.
template <class M, std::size_t OutboundShared<M>::*Count>
class LaneHandle {
 public:
  explicit LaneHandle(std::shared_ptr<OutboundShared<M>> s) : s_(std::move(s)) { add(); }
  LaneHandle(const LaneHandle& o) : s_(o.s_) { add(); }
  LaneHandle(LaneHandle&&) noexcept = default;
  LaneHandle& operator=(LaneHandle o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~LaneHandle() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    if (--((*s_).*Count) == 0) s_->writer.notify_all();
  }

  [[nodiscard]] OutboundShared<M>& shared() const { return *s_; }

 private:
  void add() {
    std::lock_guard lock(s_->mu);
    ++((*s_).*Count);
  }
  std::shared_ptr<OutboundShared<M>> s_;
};

}  // namespace detail

template <OutboundMessageType M>
class OutboundTx;
template <OutboundMessageType M>
class OutboundRx;
template <OutboundMessageType M>
std::pair<OutboundTx<M>, OutboundRx<M>> outbound_channel();

// The queue's sending side. Copyable.
template <OutboundMessageType M>
class OutboundQueueTx {
 public:
  // Appends the message without waiting; true when it was queued. A state
  // message is never queued, nor a message while 32 are waiting or the
  // writer is gone: it is dropped and the result is false.
  [[nodiscard]] bool try_send(M message) { return send(std::move(message)) == QueueOutcome::Queued; }
  // The same, telling a full queue (worth another try once the writer has
  // taken some) from a writer that is gone. A state message is Closed.
  [[nodiscard]] QueueOutcome send(M message) {
    if (message.is_state()) return QueueOutcome::Closed;
    auto& s = handle_.shared();
    std::lock_guard lock(s.mu);
    if (s.receiver_gone) return QueueOutcome::Closed;
    if (s.queue.size() >= kOutboundQueueCapacity) return QueueOutcome::Full;
    s.queue.push_back(std::move(message));
    s.writer.notify_one();
    return QueueOutcome::Queued;
  }

 private:
  friend class OutboundTx<M>;
  explicit OutboundQueueTx(std::shared_ptr<detail::OutboundShared<M>> s) : handle_(std::move(s)) {}
  detail::LaneHandle<M, &detail::OutboundShared<M>::queue_senders> handle_;
};

// The latest-state slot's sending side. Copyable.
template <OutboundMessageType M>
class OutboundStateTx {
 public:
  // Replaces whatever the slot holds, taken or not, and wakes the writer;
  // false (nothing stored) when the writer is gone. Never waits.
  [[nodiscard]] bool publish(StateUpdate update) {
    auto& s = handle_.shared();
    // A null snapshot empties the slot. Whatever is replaced (or refused)
    // is released after the lock, as it may be the last reference.
    std::optional<StateUpdate> replaced;
    if (update.state) replaced.emplace(std::move(update));
    std::lock_guard lock(s.mu);
    if (s.receiver_gone) return false;
    std::swap(s.slot, replaced);
    ++s.version;
    s.writer.notify_one();
    return true;
  }
  // The whole chat: a snapshot without an index.
  [[nodiscard]] bool publish_state(SharedAppState state) { return publish(StateUpdate{std::move(state), {}}); }

 private:
  friend class OutboundTx<M>;
  explicit OutboundStateTx(std::shared_ptr<detail::OutboundShared<M>> s) : handle_(std::move(s)) {}
  detail::LaneHandle<M, &detail::OutboundShared<M>::slot_senders> handle_;
};

// Both sending sides. Copyable; every copy feeds the same two lanes.
template <OutboundMessageType M>
class OutboundTx {
 public:
  [[nodiscard]] bool try_send(M message) { return queue_.try_send(std::move(message)); }
  [[nodiscard]] bool publish_state(SharedAppState state) { return slot_.publish_state(std::move(state)); }
  [[nodiscard]] bool publish(StateUpdate update) { return slot_.publish(std::move(update)); }

  [[nodiscard]] OutboundQueueTx<M> queue_sender() const { return queue_; }
  [[nodiscard]] OutboundStateTx<M> state_sender() const { return slot_; }

 private:
  friend std::pair<OutboundTx<M>, OutboundRx<M>> outbound_channel<M>();
  explicit OutboundTx(const std::shared_ptr<detail::OutboundShared<M>>& s) : queue_(s), slot_(s) {}

  OutboundQueueTx<M> queue_;
  OutboundStateTx<M> slot_;
};

// The writer's end. Move-only; dropping it makes every send and publish
// fail and releases what was still waiting.
template <OutboundMessageType M>
class OutboundRx {
 public:
  OutboundRx(OutboundRx&&) noexcept = default;
  OutboundRx& operator=(OutboundRx&& o) noexcept {
    if (this != &o) {
      shut();
      s_ = std::move(o.s_);
      seen_ = o.seen_;
      queue_ended_ = o.queue_ended_;
      slot_ended_ = o.slot_ended_;
    }
    return *this;
  }
  ~OutboundRx() { shut(); }

  // The next message: queued messages first, in order; then the slot's
  // newest snapshot as a state message if it has not been delivered. None
  // once both lanes have ended (and again on every later call). Waits while
  // nothing is due.
  boost::asio::awaitable<std::optional<M>> next() {
    auto& s = *s_;
    runtime::Waiter w(s.mu, s.writer);
    for (;;) {
      {
        std::lock_guard lock(s.mu);
        w.disarm();
        if (!queue_ended_) {
          if (!s.queue.empty()) {
            std::optional<M> message(std::move(s.queue.front()));
            s.queue.pop_front();
            co_return message;
          }
          queue_ended_ = s.queue_senders == 0;
        }
        if (!slot_ended_) {
          if (s.version != seen_) {
            seen_ = s.version;
            if (s.slot) co_return std::optional<M>(M::from_state(*s.slot));
            continue;  // emptied by a null snapshot: look again, it may have ended
          } else {
            slot_ended_ = s.slot_senders == 0;
          }
        }
        if (queue_ended_ && slot_ended_) co_return std::nullopt;
        w.arm();
      }
      if (!co_await runtime::park(w)) co_return std::nullopt;  // cancelled
    }
  }

 private:
  friend std::pair<OutboundTx<M>, OutboundRx<M>> outbound_channel<M>();
  explicit OutboundRx(std::shared_ptr<detail::OutboundShared<M>> s) : s_(std::move(s)) {}

  void shut() noexcept {
    if (!s_) return;
    std::deque<M> dropped;  // destroyed outside the lock
    std::optional<StateUpdate> unseen;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_gone = true;
      dropped.swap(s_->queue);
      unseen.swap(s_->slot);
    }
    s_.reset();
  }

  std::shared_ptr<detail::OutboundShared<M>> s_;
  std::uint64_t seen_ = 0;  // the empty start counts as seen
  bool queue_ended_ = false;
  bool slot_ended_ = false;
};

// A new pair: an empty queue with room for 32 messages and an empty slot.
template <OutboundMessageType M>
std::pair<OutboundTx<M>, OutboundRx<M>> outbound_channel() {
  auto s = std::make_shared<detail::OutboundShared<M>>();
  return {OutboundTx<M>(s), OutboundRx<M>(s)};
}

}  // namespace corvane::ui
