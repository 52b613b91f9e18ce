/*
 * Rebuilds records from their pieces while counting their bytes against a shared limit. The start
 * message reserves the whole announced total before any data is stored, data messages fill the
 * buffer, and the end message hands the text and its reservation to the caller together. Each
 * error path in feed goes through abort, which returns the reservation.
 */
#include "cloud/protocol/fragments.h"

#include "cloud/protocol/ce.h"

namespace corvane::cloud::stream {

ReassemblyBudget::ReassemblyBudget(std::uint64_t limit) : shared_(std::make_shared<Shared>()) {
  shared_->limit = limit;
}

bool ReassemblyBudget::reserve(std::uint64_t n) {
  std::uint64_t now = shared_->used.load();
  // A failed exchange reloads now, so the limit is checked again against the newer count before
  // the next try.
  do {
    // Subtracting n from the limit cannot wrap once n is known to fit, whereas now + n could. With
    // a limit of 100 and n of 30, now may be at most 70.
    if (n > shared_->limit || now > shared_->limit - n) return false;
  } while (!shared_->used.compare_exchange_weak(now, now + n));
  return true;
}

namespace {

template <class Shared>
void release_from(Shared& shared, std::uint64_t n) {
  std::uint64_t now = shared.used.load();
  // Stops at zero: releasing 50 when 30 are counted leaves 0 instead of wrapping to a huge count.
  while (!shared.used.compare_exchange_weak(now, now > n ? now - n : 0)) {
  }
}

}  // namespace

void ReassemblyBudget::release(std::uint64_t n) { release_from(*shared_, n); }

std::uint64_t ReassemblyBudget::used() const { return shared_->used.load(); }

std::optional<ReassemblyBudget::Hold> ReassemblyBudget::hold(std::uint64_t n) {
  if (!reserve(n)) return std::nullopt;
  return Hold(shared_, n);
}

ReassemblyBudget::Hold& ReassemblyBudget::Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    // The bytes held so far must go back first, or they would stay counted with no owner left.
    drop();
    shared_ = std::move(o.shared_);
    bytes_ = std::exchange(o.bytes_, 0);
  }
  return *this;
}

void ReassemblyBudget::Hold::drop() {
  if (shared_ && bytes_ > 0) release_from(*shared_, bytes_);
  shared_.reset();
  bytes_ = 0;
}

void FragmentAssembler::abort() {
  active_ = false;
  buffer_.clear();
  budget_.release(reserved_);
  reserved_ = 0;
}

Result<std::optional<Record>> FragmentAssembler::feed(StreamMsg message) {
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
    // Checked on the whole record only, since a chunk border may split a multi-byte character.
    if (!ce::valid_utf8(buffer_)) return violation();
    // Zeroing reserved_ passes the bytes to the hold, so a later abort, also the destructor's,
    // does not release them a second time.
    ReassemblyBudget::Hold hold = budget_.held(std::exchange(reserved_, 0));
    active_ = false;
    std::vector<std::uint8_t> bytes;
    bytes.swap(buffer_);
    return std::optional<Record>(Record{std::string(bytes.begin(), bytes.end()), std::move(hold)});
  }
  return violation();
}

}  // namespace corvane::cloud::stream
