// 128-bit UUIDs: fresh random (version 4) ids and parsing of the usual text
// forms, with fixed error texts that protocol errors pass on. A value
// type; any thread.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::util {

struct UuidError {
  std::string message;  // "invalid length: expected length 32 for simple format, found 3"
  std::string context;
};

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A random version 4 UUID from the system random source.
  [[nodiscard]] static Uuid new_v4();

  // Accepts, in upper or lower case: 32 hex digits ("simple"), the
  // hyphenated 8-4-4-4-12 form, that form in braces, and "urn:uuid:"
  // followed by it.
  [[nodiscard]] static std::expected<Uuid, UuidError> parse(std::string_view text);

  // Hyphenated lower case: "67e55044-10b1-426f-9247-bb680e5fe0c8".
  [[nodiscard]] std::string to_string() const;

  [[nodiscard]] const Bytes& bytes() const { return bytes_; }
  [[nodiscard]] bool is_nil() const { return *this == Uuid(); }
  [[nodiscard]] friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace corvane::util

template <>
struct std::hash<corvane::util::Uuid> {
  std::size_t operator()(const corvane::util::Uuid& id) const noexcept;
};
