#include "storage/message_list.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/hand_off.h"
#include "util/json/field_table.h"

namespace corvane::storage {
namespace {

// Runs: an eighth of the list, so that a few helpers share it evenly
// with few hand-overs (each wakes a thread), within bounds that keep the
// memory small.
constexpr std::size_t kMinRun = std::size_t{32} << 10;
constexpr std::size_t kMaxRun = std::size_t{512} << 10;
constexpr std::size_t kRunsPerList = 8;
// Runs laid out ahead of the one being put in, at most.
constexpr std::size_t kAhead = 6;

using util::json::Layout;
using util::json::Out;

}  // namespace

// Its texts' lengths and an allowance for its keys, times and ids.
std::size_t rough_message_size(const Message& message) {
  constexpr std::size_t kAllowance = 256;  // keys, timestamp, source, flags
  constexpr std::size_t kPerAttachment = 256;
  const auto thinking = [](const std::vector<ThinkingBlock>& blocks) {
    std::size_t n = 0;
    for (const auto& b : blocks) n += kAllowance / 4 + b.text.size() + b.signature.size() + b.data.size();
    return n;
  };
  const auto texts = [&](const auto& m) -> std::size_t {
    using M = std::decay_t<decltype(m)>;
    if constexpr (std::is_same_v<M, Message::User>) {
      return m.content.size() + m.attachments.size() * kPerAttachment;
    } else if constexpr (std::is_same_v<M, Message::Assistant>) {
      return m.content.size() + thinking(m.thinking);
    } else if constexpr (std::is_same_v<M, Message::ToolCall>) {
      return m.tool_name.size() + m.arguments.size() + thinking(m.thinking);
    } else if constexpr (std::is_same_v<M, Message::ToolResult>) {
      return m.tool_name.size() + m.arguments.size() + m.result.size();
    } else {
      return m.content.size();
    }
  };
  return kAllowance + std::visit(texts, message.value);
}

namespace {

using Ended = std::function<void(std::size_t)>;

// Where each run starts (entry indexes); one run for a short list.
std::vector<std::size_t> plan_runs(const MessageFeed& source, std::size_t parallel_from) {
  std::size_t total = 0;
  const std::size_t count = source.count();
  for (std::size_t i = 0; i < count; ++i) total += source.rough_size(i);
  std::vector<std::size_t> starts{0};
  if (total < parallel_from) return starts;
  const std::size_t run = std::clamp(total / kRunsPerList, kMinRun, kMaxRun);
  std::size_t in_run = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    in_run += source.rough_size(i);
    if (in_run >= run) {
      starts.push_back(i + 1);
      in_run = 0;
    }
  }
  return starts;
}

// Memory for the runs' texts, in blocks of one size taken again once the
// run that held them is put in: the same few blocks go round, where fresh
// ones would cost the system a page fault every few kilobytes.
class Blocks {
 public:
  static constexpr std::size_t kSize = std::size_t{64} << 10;

  std::unique_ptr<char[]> take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        std::unique_ptr<char[]> block = std::move(free_.back());
        free_.pop_back();
        return block;
      }
    }
    return std::make_unique_for_overwrite<char[]>(kSize);
  }
  void give(std::unique_ptr<char[]> block) {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(block));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> free_;
};

// One run's text in blocks from `blocks` (a larger one of its own where a
// single write needs it), given back when it goes.
class RunText final : public util::json::Sink {
 public:
  explicit RunText(Blocks& blocks) : blocks_(&blocks) {}
  RunText(RunText&&) noexcept = default;
  RunText& operator=(RunText&&) noexcept = default;
  ~RunText() {
    for (Piece& piece : pieces_) {
      if (piece.pooled) blocks_->give(std::move(piece.bytes));
    }
  }

  std::span<char> next(std::size_t filled, std::size_t least) override {
    if (!pieces_.empty()) pieces_.back().used += filled;
    if (least == 0) return {};
    Piece piece;
    piece.pooled = least <= Blocks::kSize;
    piece.size = piece.pooled ? Blocks::kSize : least;
    piece.bytes = piece.pooled ? blocks_->take() : std::make_unique_for_overwrite<char[]>(least);
    pieces_.push_back(std::move(piece));
    return {pieces_.back().bytes.get(), pieces_.back().size};
  }

  template <class F>
  void each(F f) const {
    for (const Piece& piece : pieces_) {
      if (piece.used != 0) f(std::string_view(piece.bytes.get(), piece.used));
    }
  }

 private:
  struct Piece {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t used = 0;
    bool pooled = false;
  };
  Blocks* blocks_;
  std::vector<Piece> pieces_;
};

// The runs of one list, shared by the caller and its helpers.
class Runs {
 public:
  Runs(const MessageFeed& source, std::vector<std::size_t> starts, const Out& list, const Ended& ended)
      : source_(&source), ended_(&ended), starts_(std::move(starts)), layout_(list.layout()), depth_(list.depth()),
        after_items_(list.has_items()), laid_(starts_.size()) {
    starts_.push_back(source.count());
  }

  [[nodiscard]] std::size_t count() const { return laid_.size(); }

  // A helper: takes the next run while it is not too far ahead of the
  // caller, lays it out, and so on until none is left.
  void help() {
    std::unique_lock lock(mu_);
    ++helping_;
    for (;;) {
      room_.wait(lock, [this] { return next_ == count() || next_ < put_ + kAhead; });
      if (next_ == count()) return;
      lay_out(lock);
    }
  }

  // The caller: puts in run after run. While the next is not laid out yet
  // it lays out one that nobody has taken, straight into `list` when that
  // is the next one itself; any other only while fewer than `handed`
  // helpers have begun, since its own time goes to putting in.
  void put_in(Out& list, std::size_t handed) {
    std::unique_lock lock(mu_);
    for (std::size_t i = 0; i < count(); ++i) {
      for (;;) {
        if (laid_[i]) {
          Laid laid = std::move(*laid_[i]);
          laid_[i].reset();
          lock.unlock();
          const std::size_t base = list.size();
          laid.text.each([&](std::string_view piece) { list.raw(piece); });
          if (laid.failure) list.fail(*laid.failure);
          if (*ended_) {
            for (const std::size_t end : laid.ends) (*ended_)(base + end);
          }
          lock.lock();
          break;
        }
        if (next_ == i) {
          take_next();
          lock.unlock();
          source_->write(starts_[i], starts_[i + 1], list, *ended_);
          lock.lock();
          break;
        }
        if (next_ < count() && next_ < put_ + kAhead && helping_ < handed) {
          lay_out(lock);
        } else {
          laid_one_.wait(lock);
        }
      }
      // One more run may be taken now, if taking waited for room.
      const bool full = next_ >= put_ + kAhead;
      put_ = i + 1;
      if (full) room_.notify_one();
    }
  }

 private:
  struct Laid {
    RunText text;
    std::optional<std::string> failure;
    std::vector<std::size_t> ends;  // after each message, from the run's start
  };

  // The next run's index, taken; helpers waiting for room end once none
  // is left. REQUIRES: mu_ held.
  std::size_t take_next() {
    const std::size_t i = next_++;
    if (next_ == count()) room_.notify_all();
    return i;
  }

  // Takes the next run and lays it out apart. REQUIRES: `lock` holds mu_,
  // next_ < count(); holds it again on return.
  void lay_out(std::unique_lock<std::mutex>& lock) {
    const std::size_t i = take_next();
    lock.unlock();
    Laid laid{RunText(blocks_), std::nullopt, {}};
    Out out = Out::inside(laid.text, layout_, depth_, i != 0 || after_items_);
    const Ended note = [&laid](std::size_t end) { laid.ends.push_back(end); };
    source_->write(starts_[i], starts_[i + 1], out, *ended_ ? note : Ended{});
    out.flush();
    laid.failure = out.failure();
    lock.lock();
    laid_[i] = std::move(laid);
    // The caller waits only for the run it puts in next.
    if (i == put_) laid_one_.notify_one();
  }

  const MessageFeed* source_;
  const Ended* ended_;
  std::vector<std::size_t> starts_;
  Layout layout_;
  std::size_t depth_;
  bool after_items_;
  Blocks blocks_;  // before laid_, which gives back to it
  std::mutex mu_;
  std::condition_variable laid_one_;  // for the caller
  std::condition_variable room_;      // for helpers waiting to take a run
  std::size_t next_ = 0;              // the first run nobody has taken
  std::size_t put_ = 0;               // runs the caller has put in
  std::size_t helping_ = 0;           // helpers that have begun
  std::vector<std::optional<Laid>> laid_;
};

}  // namespace

void write_message_list(Out& list, const MessageFeed& source, MessageListPlan plan, const Ended& ended) {
  std::vector<std::size_t> starts =
      plan.helpers == 0 ? std::vector<std::size_t>{0} : plan_runs(source, plan.parallel_from);
  if (starts.size() < 2) {
    source.write(0, source.count(), list, ended);
    return;
  }
  Runs runs(source, std::move(starts), list, ended);
  // Once: the system reads a file for it on every call.
  static const std::size_t hardware = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  const std::size_t helpers = std::min({plan.helpers, hardware - 1, runs.count() - 1});
  // After runs: joined (or taken back, when no thread got to them) first.
  std::vector<util::HandedOff> handed;
  handed.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) handed.push_back(util::hand_off([&runs] { runs.help(); }));
  runs.put_in(list, handed.size());
}

namespace {

class SpanFeed final : public MessageFeed {
 public:
  explicit SpanFeed(std::span<const Message> messages) : messages_(messages) {}
  [[nodiscard]] std::size_t count() const override { return messages_.size(); }
  [[nodiscard]] std::size_t rough_size(std::size_t i) const override { return rough_message_size(messages_[i]); }
  void write(std::size_t begin, std::size_t end, Out& out, const Ended& ended) const override {
    for (std::size_t i = begin; i < end; ++i) {
      util::json::write(out, messages_[i]);
      if (ended) ended(out.size());
    }
  }

 private:
  std::span<const Message> messages_;
};

}  // namespace

void write_message_list(Out& list, std::span<const Message> messages, MessageListPlan plan) {
  write_message_list(list, SpanFeed(messages), plan);
}

}  // namespace corvane::storage
