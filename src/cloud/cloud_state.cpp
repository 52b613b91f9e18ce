#include "cloud/cloud_state.h"

namespace corvane::cloud {

std::string_view name(CloudStateKind kind) {
  static constexpr std::array<std::string_view, 6> kNames{"Disabled", "LoggedOut", "Connecting",
                                                          "Pending",  "Active",    "Trust"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view json_name(LoggedOutReason reason) {
  static constexpr std::array<std::string_view, 3> kNames{"never", "expired", "signed_out"};
  return kNames[static_cast<std::size_t>(reason)];
}

}  // namespace corvane::cloud
