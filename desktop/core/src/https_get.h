// One HTTPS GET for the updater: the release manifest and the package.
// Only https, redirects included (at most 5); the body must come with
// status 200, within `max_bytes` and `limit`. The server's certificate is
// checked against the system's store, or against `ca_file` alone when one
// is given. Blocking; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::desktop {

struct HttpsLimits {
  std::size_t max_bytes = 0;
  std::chrono::milliseconds limit{0};  // the whole exchange
};

// The body, or a text such as "https://host/x: HTTP 404" or
// "https://host/x: larger than 65536 bytes".
[[nodiscard]] std::expected<std::string, std::string> https_get(std::string_view url, const HttpsLimits& limits,
                                                                const std::optional<std::filesystem::path>& ca_file);

}  // namespace corvane::desktop
