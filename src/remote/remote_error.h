// RemoteError: every way reaching another machine fails, direct or through
// the cloud, with the text the user is shown. Values; any thread.
//
//   Down             "Can't reach remote profile '{profile}' at {host}: {reason}."
//   Timeout          "Remote profile '{profile}' at {host} didn't answer in time."
//   TlsPin           "Remote profile '{profile}': the server's CA is {got}, but the config pins {want}. ..."
//   TlsName          "Remote profile '{profile}': the certificate isn't valid for '{host}'. ..."
//   Tls              "Remote profile '{profile}': TLS handshake failed: {reason}."
//   Auth             the token text, or the device text when `profile` holds "@"
//   Config           "config.yaml has an error, so remote profiles are unavailable: {message}"
//   Trust            "cloud trust failure: {text} — re-check devices"
//   NotFound         "no such remote: {name}"
//   PayloadTooLarge  "{profile}: the file is larger than that device's upload limit"
//
// `host` is the remote's "host:port" for a direct remote and "cloud" for a
// failure of the cloud path.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace corvane::remote {

struct RemoteError {
  struct Down {
    std::string profile, host, reason;
    friend bool operator==(const Down&, const Down&) = default;
  };
  struct Timeout {
    std::string profile, host;
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct TlsPin {
    std::string profile, want, got;
    friend bool operator==(const TlsPin&, const TlsPin&) = default;
  };
  struct TlsName {
    std::string profile, host;
    friend bool operator==(const TlsName&, const TlsName&) = default;
  };
  struct Tls {
    std::string profile, reason;
    friend bool operator==(const Tls&, const Tls&) = default;
  };
  struct Auth {
    std::string profile;
    friend bool operator==(const Auth&, const Auth&) = default;
  };
  struct Config {
    std::string message;
    friend bool operator==(const Config&, const Config&) = default;
  };
  struct Trust {
    std::string text;
    friend bool operator==(const Trust&, const Trust&) = default;
  };
  struct NotFound {
    std::string name;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct PayloadTooLarge {
    std::string profile;
    friend bool operator==(const PayloadTooLarge&, const PayloadTooLarge&) = default;
  };

  std::variant<Down, Timeout, TlsPin, TlsName, Tls, Auth, Config, Trust, NotFound, PayloadTooLarge> value;

  friend bool operator==(const RemoteError&, const RemoteError&) = default;
};

// The text shown to the user.
[[nodiscard]] std::string to_string(const RemoteError& error);
// The kind and its fields, for logs and test output:
// Down { profile: "lab", host: "10.0.0.5:7823", reason: "..." }.
[[nodiscard]] std::string debug_string(const RemoteError& error);

}  // namespace corvane::remote
