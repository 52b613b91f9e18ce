// What the tests that start the test relay as a process (corvane_test_relay)
// share: where it listens, and the PKCE pair its sign-in is driven with.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "../web/live_program.h"
#include "testing/process_probe.h"

namespace corvane::test_relay::testing {

// A PKCE verifier and its S256 challenge (RFC 7636, appendix B).
inline constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline constexpr std::string_view kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

struct RelayAddress {
  std::string url;  // http://127.0.0.1:N or https://…
  std::uint16_t port = 0;
};

// Read from the line the relay prints once it accepts connections;
// nothing when it printed none within 20 s.
inline std::optional<RelayAddress> relay_address(e2e::LiveProgram& relay) {
  static const std::regex kUrl(R"(listening on (https?://127\.0\.0\.1:(\d+)))");
  std::optional<RelayAddress> at;
  (void)corvane::test::eventually(
      [&] {
        const std::string out = relay.out();
        std::smatch m;
        if (!std::regex_search(out, m, kUrl)) return false;
        at = RelayAddress{m[1].str(), static_cast<std::uint16_t>(std::stoi(m[2].str()))};
        return true;
      },
      std::chrono::seconds(20));
  return at;
}

}  // namespace corvane::test_relay::testing
