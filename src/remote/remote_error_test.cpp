/*
 * Checks the exact text to_string gives for each kind of RemoteError, and how RemoteName::parse
 * splits its input. Both tests walk a table of inputs and wanted results, and EXPECT_EQ lets the
 * later rows run after one fails. A change of wording in to_string needs the same change in the
 * table here.
 */
#include "remote/remote_error.h"

#include <gtest/gtest.h>

#include "remote/remote_name.h"

namespace corvane::remote {
namespace {

using E = RemoteError;

TEST(RemoteError, EveryKindShowsItsText) {
  struct Case {
    RemoteError error;
    std::string want;
  };
  // Auth has two rows, since its text depends on whether the profile holds "@".
  const Case cases[] = {
      {{E::Down{"lab", "10.0.0.5:7823", "connection refused"}},
       "Can't reach remote profile 'lab' at 10.0.0.5:7823: connection refused."},
      {{E::Timeout{"lab", "[::1]:443"}}, "Remote profile 'lab' at [::1]:443 didn't answer in time."},
      // The server's CA first, the pinned one second.
      {{E::TlsPin{"lab", "sha256:aa", "sha256:bb"}},
       "Remote profile 'lab': the server's CA is sha256:bb, but the config pins sha256:aa. Refusing to connect. If "
       "the server's CA was rotated, update `ca` in Settings → Profiles."},
      {{E::TlsName{"lab", "10.0.0.5"}},
       "Remote profile 'lab': the certificate isn't valid for '10.0.0.5'. On the server, add it with --tls-name "
       "10.0.0.5."},
      {{E::Tls{"lab", "certificate has expired"}},
       "Remote profile 'lab': TLS handshake failed: certificate has expired."},
      {{E::Auth{"lab"}}, "Remote profile 'lab' rejected its token. Update the token in Settings → Profiles."},
      {{E::Auth{"work@laptop"}}, "work@laptop: device refused the connection (not enrolled on that device)"},
      {{E::Config{"no remote profile named 'x'"}},
       "config.yaml has an error, so remote profiles are unavailable: no remote profile named 'x'"},
      {{E::Trust{"Revoked"}},
       "Cloud is stopped on this machine because of a trust problem (Revoked). Settings → Cloud says what to do."},
      {{E::NotFound{"work@laptop"}}, "no such remote: work@laptop"},
      {{E::PayloadTooLarge{"work@laptop"}}, "work@laptop: the file is larger than that device's upload limit"},
  };
  for (const auto& c : cases) {
    // Names the failing row by its debug form, as every row is checked on the same source line.
    SCOPED_TRACE(debug_string(c.error));
    EXPECT_EQ(to_string(c.error), c.want);
  }
  // The quote inside the profile exercises the escaping, which none of the rows above compare.
  EXPECT_EQ(debug_string({E::Down{"a\"b", "h:1", "r"}}), R"(Down { profile: "a\"b", host: "h:1", reason: "r" })");
}

TEST(RemoteName, SplitsAtTheLastAt) {
  using N = RemoteName;
  // An "@" at either end still gives a Device, with one side empty; the empty text has no "@" and
  // gives a Profile.
  const std::pair<std::string, RemoteName> cases[] = {
      {"lab", {N::Profile{"lab"}}}, {"a@b@c", {N::Device{"a@b", "c"}}},
      {"@x", {N::Device{"", "x"}}}, {"x@", {N::Device{"x", ""}}},
      {"", {N::Profile{""}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(RemoteName::parse(text), want) << text;
}

}  // namespace
}  // namespace corvane::remote
