#include "cloud/protocol/fragments.h"

#include "cloud/protocol/ce.h"

namespace corvane::cloud::stream {

ReassemblyBudget::ReassemblyBudget(std::uint64_t limit) : shared_(std::make_shared<Shared>()) {
  shared_->limit = limit;
}

bool ReassemblyBudget::reserve(std::uint64_t n) {
  std::uint64_t now = shared_->used.load();
  do {
    if (n > shared_->limit || now > shared_->limit - n) return false;
  } while (!shared_->used.compare_exchange_weak(now, now + n));
  return true;
}

void ReassemblyBudget::release(std::uint64_t n) {
  std::uint64_t now = shared_->used.load();
  while (!shared_->used.compare_exchange_weak(now, now > n ? now - n : 0)) {
  }
}

std::uint64_t ReassemblyBudget::used() const { return shared_->used.load(); }

void FragmentAssembler::abort() {
  active_ = false;
  buffer_.clear();
  budget_.release(reserved_);
  reserved_ = 0;
}

Result<std::optional<std::string>> FragmentAssembler::feed(StreamMsg message) {
  const auto violation = [this] {
    abort();
    return std::unexpected(Error::ProtocolViolation);
  };
  if (const auto* start = std::get_if<msg::FragStart>(&message)) {
    if (active_ || start->total > kMaxRecordBytes) return violation();
    if (!budget_.reserve(start->total)) {
      abort();
      return std::unexpected(Error::LimitReached);
    }
    active_ = true;
    expected_ = start->total;
    reserved_ = start->total;
    buffer_.clear();
    return std::nullopt;
  }
  if (auto* data = std::get_if<msg::Data>(&message)) {
    if (!active_ || data->bytes.size() > kMaxChunk || buffer_.size() + data->bytes.size() > expected_) {
      return violation();
    }
    buffer_.insert(buffer_.end(), data->bytes.begin(), data->bytes.end());
    return std::nullopt;
  }
  if (std::holds_alternative<msg::FragEnd>(message)) {
    if (!active_ || buffer_.size() != expected_) return violation();
    budget_.release(reserved_);
    reserved_ = 0;
    active_ = false;
    std::vector<std::uint8_t> record;
    record.swap(buffer_);
    if (!ce::valid_utf8(record)) return std::unexpected(Error::ProtocolViolation);
    return std::optional<std::string>(std::string(record.begin(), record.end()));
  }
  return violation();
}

}  // namespace corvane::cloud::stream
