// The two secrets of Cloud Mode as values that wipe their bytes when they
// go: the device's 64-byte identity seed and the relay session token.
// Copies and moves wipe what they leave behind. Values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace corvane::cloud {

// Zeroes the text's bytes, then empties it.
void wipe(std::string& text) noexcept;

class Seed {
 public:
  static constexpr std::size_t kSize = 64;
  using Bytes = std::array<std::uint8_t, kSize>;

  explicit Seed(const Bytes& bytes) : bytes_(bytes) {}
  Seed(const Seed&) = default;
  Seed& operator=(const Seed&) = default;
  ~Seed();

  [[nodiscard]] const Bytes& bytes() const { return bytes_; }
  friend bool operator==(const Seed&, const Seed&) = default;

 private:
  Bytes bytes_;
};

// The relay's bearer token.
class SessionToken {
 public:
  explicit SessionToken(std::string text) : text_(std::move(text)) {}
  SessionToken(const SessionToken&) = default;
  SessionToken(SessionToken&& other) noexcept;
  SessionToken& operator=(const SessionToken& other);
  SessionToken& operator=(SessionToken&& other) noexcept;
  ~SessionToken() { wipe(text_); }

  [[nodiscard]] const std::string& text() const { return text_; }
  friend bool operator==(const SessionToken&, const SessionToken&) = default;

 private:
  std::string text_;
};

}  // namespace corvane::cloud
