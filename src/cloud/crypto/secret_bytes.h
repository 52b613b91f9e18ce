// Owning containers for secret bytes (seeds, private keys, shared secrets,
// derived keys) that set their storage to zero when they are dropped or
// overwritten. Plain values: any thread; one object is used by one thread.
//
//   SecretBytes key = TRY(hkdf_sha3_256(ikm, salt, info, 32));
//   use(key.view());          // read-only span
//   SecretArray<32> d;        // fixed size, e.g. a seed half
//
// SecretBytes is move-only so a secret is not copied by accident; build a
// second one from `view()` when a copy is really meant. It never grows in
// place (a reallocation would leave an unwiped copy behind).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::cloud::crypto {

using Bytes = std::span<const std::uint8_t>;

// Zeroes `b` in a way the compiler may not drop as a dead store.
void wipe(std::span<std::uint8_t> b);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(Bytes from) : bytes_(from.begin(), from.end()) {}
  SecretBytes(SecretBytes&& o) noexcept = default;
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      wipe(bytes_);
      bytes_ = std::move(o.bytes_);
      o.bytes_.clear();
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(bytes_); }

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::span<std::uint8_t> span() { return bytes_; }
  [[nodiscard]] Bytes view() const { return bytes_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }

 private:
  std::vector<std::uint8_t> bytes_;
};

template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  explicit SecretArray(std::span<const std::uint8_t, N> from) { std::copy(from.begin(), from.end(), bytes_.begin()); }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { wipe(bytes_); }

  static constexpr std::size_t size() { return N; }
  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::span<std::uint8_t, N> span() { return bytes_; }
  [[nodiscard]] std::span<const std::uint8_t, N> view() const { return bytes_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

}  // namespace corvane::cloud::crypto
