/*
 * Renders a RemoteError as text in two forms, each by a std::visit over its variant with one
 * lambda per kind. to_string builds the sentence for the user, and debug_string prints the kind's
 * name with its fields quoted. Both depend on nothing but the error passed in and return a new
 * string. A kind added to the variant needs a lambda in both, or the visit doesn't compile.
 */
#include "remote/remote_error.h"

#include <fmt/format.h>

namespace corvane::remote {

namespace {

// Merges the lambdas into one callable: it inherits from each, and the using puts their call
// operators into one overload set, so std::visit picks by the kind's type.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Rust-like quoting for the debug form: quotes and backslashes escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Only these two characters get a backslash, so a"b becomes "a\"b"; a newline or other control
    // character goes through as it is.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string to_string(const RemoteError& error) {
  using E = RemoteError;
  return std::visit(
      Overloaded{
          [](const E::Down& e) {
            return fmt::format("Can't reach remote profile '{}' at {}: {}.", e.profile, e.host, e.reason);
          },
          [](const E::Timeout& e) {
            return fmt::format("Remote profile '{}' at {} didn't answer in time.", e.profile, e.host);
          },
          [](const E::TlsPin& e) {
            // The arguments go got, then want, the reverse of the struct's fields; swapping them
            // would still compile, as both are strings.
            return fmt::format(
                "Remote profile '{}': the server's CA is {}, but the config pins {}. Refusing to connect. If the "
                "server's CA was rotated, update `ca` in Settings → Profiles.",
                e.profile, e.got, e.want);
          },
          [](const E::TlsName& e) {
            // The host goes in twice: the name that didn't match is also the value to give to
            // --tls-name.
            return fmt::format(
                "Remote profile '{}': the certificate isn't valid for '{}'. On the server, add it with --tls-name {}.",
                e.profile, e.host, e.host);
          },
          [](const E::Tls& e) {
            return fmt::format("Remote profile '{}': TLS handshake failed: {}.", e.profile, e.reason);
          },
          [](const E::Auth& e) {
            // A device's label always holds "@"; a profile's name may not.
            if (e.profile.find('@') != std::string::npos) {
              // "work@laptop" ends here, while "lab" holds no "@" and falls through to the token
              // text below.
              return fmt::format("{}: device refused the connection (not enrolled on that device)", e.profile);
            }
            return fmt::format("Remote profile '{}' rejected its token. Update the token in Settings → Profiles.",
                               e.profile);
          },
          [](const E::Config& e) {
            return fmt::format("config.yaml has an error, so remote profiles are unavailable: {}", e.message);
          },
          [](const E::Trust& e) {
            return fmt::format(
                "Cloud is stopped on this machine because of a trust problem ({}). Settings → Cloud says what to do.",
                e.text);
          },
          [](const E::NotFound& e) { return fmt::format("no such remote: {}", e.name); },
          [](const E::PayloadTooLarge& e) {
            return fmt::format("{}: the file is larger than that device's upload limit", e.profile);
          },
      },
      error.value);
}

std::string debug_string(const RemoteError& error) {
  using E = RemoteError;
  const auto q = quoted;
  return std::visit(
      Overloaded{
          [&](const E::Down& e) {
            // Doubled braces are fmt's escape for a literal one; the single pairs take the quoted
            // fields.
            return fmt::format("Down {{ profile: {}, host: {}, reason: {} }}", q(e.profile), q(e.host), q(e.reason));
          },
          [&](const E::Timeout& e) {
            return fmt::format("Timeout {{ profile: {}, host: {} }}", q(e.profile), q(e.host));
          },
          [&](const E::TlsPin& e) {
            return fmt::format("TlsPin {{ profile: {}, want: {}, got: {} }}", q(e.profile), q(e.want), q(e.got));
          },
          [&](const E::TlsName& e) {
            return fmt::format("TlsName {{ profile: {}, host: {} }}", q(e.profile), q(e.host));
          },
          [&](const E::Tls& e) { return fmt::format("Tls {{ profile: {}, reason: {} }}", q(e.profile), q(e.reason)); },
          [&](const E::Auth& e) { return fmt::format("Auth {{ profile: {} }}", q(e.profile)); },
          [&](const E::Config& e) { return fmt::format("Config {{ message: {} }}", q(e.message)); },
          [&](const E::Trust& e) { return fmt::format("Trust({})", q(e.text)); },
          [&](const E::NotFound& e) { return fmt::format("NotFound {{ name: {} }}", q(e.name)); },
          [&](const E::PayloadTooLarge& e) { return fmt::format("PayloadTooLarge {{ profile: {} }}", q(e.profile)); },
      },
      error.value);
}

}  // namespace corvane::remote
