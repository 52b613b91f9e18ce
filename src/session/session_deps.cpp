/*
 * Swaps the notices for an empty list under one lock, so two callers can't both get them.
 */
#include "session/session_deps.h"

namespace corvane::session {

std::vector<std::string> SessionDeps::take_boot_notices() {
  std::lock_guard lock(notices_mu_);
  return std::exchange(boot_notices_, {});
}

}  // namespace corvane::session
