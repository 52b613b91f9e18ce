// The random source that every randomised operation of the cloud crypto
// takes as a parameter, so tests can fix it; `Os` is the program's source.
// A source is used by one call at a time; `Os` may be shared by threads.
#pragma once

#include <cstdint>
#include <span>

namespace corvane::cloud::crypto {

class Rng {
 public:
  virtual ~Rng() = default;
  // Fills `out` completely; it cannot fail.
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's source, through libsodium.
class Os final : public Rng {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

}  // namespace corvane::cloud::crypto
