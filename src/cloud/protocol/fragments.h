// Rebuilding a text record of an attach stream that came in pieces
// (FragStart with its total, Data chunks, FragEnd). One assembler per
// stream; one budget per session caps what all its streams rebuild at
// once, counting announced totals from FragStart until the record ends,
// fails or the assembler is dropped. Budget copies share one counter and
// may be used from several threads; an assembler belongs to one task.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/protocol/error.h"
#include "cloud/protocol/stream.h"

namespace corvane::cloud::stream {

inline constexpr std::uint64_t kMaxRecordBytes = 67108864;  // 64 MiB

class ReassemblyBudget {
 public:
  explicit ReassemblyBudget(std::uint64_t limit);
  [[nodiscard]] bool reserve(std::uint64_t n);
  void release(std::uint64_t n);
  [[nodiscard]] std::uint64_t used() const;

 private:
  struct Shared {
    std::atomic<std::uint64_t> used{0};
    std::uint64_t limit = 0;
  };
  std::shared_ptr<Shared> shared_;
};

class FragmentAssembler {
 public:
  explicit FragmentAssembler(ReassemblyBudget budget) : budget_(std::move(budget)) {}
  ~FragmentAssembler() { abort(); }
  FragmentAssembler(const FragmentAssembler&) = delete;
  FragmentAssembler& operator=(const FragmentAssembler&) = delete;

  // Nothing yet, the whole record, or an error that leaves it inactive.
  [[nodiscard]] Result<std::optional<std::string>> feed(StreamMsg message);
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
