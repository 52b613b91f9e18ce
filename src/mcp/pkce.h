// Proof keys for the authorisation-code grant (PKCE, method S256) and the
// random `state` of an authorisation request. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::mcp {

struct Pkce {
  std::string verifier;   // 32 random bytes, URL-safe base64 without padding (43 characters)
  std::string challenge;  // SHA-256 of the verifier's text, the same encoding
};

// A fresh pair from the system's random source.
[[nodiscard]] Pkce make_pkce();
// The S256 challenge of a verifier.
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);
// 16 random bytes, URL-safe base64 without padding.
[[nodiscard]] std::string random_state();

}  // namespace corvane::mcp
