#include "cloud/cloud_state.h"

#include <chrono>

#include "runtime/clock.h"

namespace corvane::cloud {

std::string_view name(CloudStateKind kind) {
  static constexpr std::array<std::string_view, 6> kNames{"Disabled", "LoggedOut", "Connecting",
                                                          "Pending",  "Active",    "Trust"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::uint64_t now_secs(const runtime::Clock& clock) {
  const auto since = clock.system_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string_view json_name(LoggedOutReason reason) {
  static constexpr std::array<std::string_view, 3> kNames{"never", "expired", "signed_out"};
  return kNames[static_cast<std::size_t>(reason)];
}

}  // namespace corvane::cloud
