// Rebuilding a text record of an attach stream that came in pieces
// (FragStart with its total, Data chunks, FragEnd). One assembler per
// stream; one budget per session caps what all its streams hold at once,
// counting a record's announced total from its FragStart until it fails,
// the assembler is dropped, or the record's hold is (once its owner has
// read it). Budget copies and holds share one counter and may be used from
// several threads; an assembler belongs to one task.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/protocol/error.h"
#include "cloud/protocol/stream.h"

namespace corvane::cloud::stream {

inline constexpr std::uint64_t kMaxRecordBytes = 67108864;  // 64 MiB

class ReassemblyBudget {
  struct Shared {
    std::atomic<std::uint64_t> used{0};
    std::uint64_t limit = 0;
  };

 public:
  // Bytes counted in a budget until the hold is dropped.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& o) noexcept : shared_(std::move(o.shared_)), bytes_(std::exchange(o.bytes_, 0)) {}
    Hold& operator=(Hold&& o) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { drop(); }
    [[nodiscard]] std::uint64_t bytes() const { return bytes_; }

   private:
    friend class ReassemblyBudget;
    Hold(std::shared_ptr<Shared> shared, std::uint64_t bytes) : shared_(std::move(shared)), bytes_(bytes) {}
    void drop();
    std::shared_ptr<Shared> shared_;
    std::uint64_t bytes_ = 0;
  };

  explicit ReassemblyBudget(std::uint64_t limit);
  [[nodiscard]] bool reserve(std::uint64_t n);
  void release(std::uint64_t n);
  // `n` bytes reserved, in a hold; nothing when they do not fit.
  [[nodiscard]] std::optional<Hold> hold(std::uint64_t n);
  // Makes `n` reserved bytes a hold's.
  [[nodiscard]] Hold held(std::uint64_t n) const { return Hold(shared_, n); }
  [[nodiscard]] std::uint64_t used() const;

 private:
  std::shared_ptr<Shared> shared_;
};

// A rebuilt record; its bytes stay counted until the hold goes.
struct Record {
  std::string text;
  ReassemblyBudget::Hold hold;
};

class FragmentAssembler {
 public:
  explicit FragmentAssembler(ReassemblyBudget budget) : budget_(std::move(budget)) {}
  ~FragmentAssembler() { abort(); }
  FragmentAssembler(const FragmentAssembler&) = delete;
  FragmentAssembler& operator=(const FragmentAssembler&) = delete;

  // Nothing yet, the whole record, or an error that leaves it inactive.
  [[nodiscard]] Result<std::optional<Record>> feed(StreamMsg message);
  [[nodiscard]] bool active() const { return active_; }

 private:
  void abort();

  ReassemblyBudget budget_;
  bool active_ = false;
  std::uint64_t expected_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t reserved_ = 0;
};

}  // namespace corvane::cloud::stream
