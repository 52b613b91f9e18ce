// One readiness probe of the backend: a GET of the URL within `limit`, over
// TLS when the scheme is https, trusting only `ca_file` there (and checking
// that the certificate names the URL's host), through no proxy. The status
// code of any answer, or Unreachable for no connection, a refused
// certificate, a malformed status line or the time running out.
// Blocking; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "sys.h"

namespace corvane::desktop {

[[nodiscard]] Probe http_probe(std::string_view url, const std::optional<std::filesystem::path>& ca_file,
                               std::chrono::milliseconds limit);

}  // namespace corvane::desktop
