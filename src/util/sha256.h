// SHA-256 digests written as lower-case hexadecimal text: file digests of
// the settings editor, image cache names, vector store ids, certificate
// fingerprints. Any thread; one Sha256 object is not shared between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace corvane::util {

// A digest fed in pieces.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void add(std::string_view bytes);
  // The 64 hexadecimal digits of everything added; the object is spent.
  [[nodiscard]] std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The 64 lower-case hexadecimal digits of the digest of `bytes`.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace corvane::util
