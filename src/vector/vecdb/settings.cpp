/*
 * Checks the creation settings in a fixed order and describes the first one out of range, so a
 * second problem shows only after the first is corrected.
 */
#include "vector/vecdb/settings.h"

#include <fmt/format.h>

namespace corvane::vector::vecdb {

std::string creation_settings_problem(std::size_t dimension, std::size_t m, std::size_t m0,
                                      std::size_t ef_construction) {
  if (dimension == 0 || dimension > kMaxDimension)
    return fmt::format("the dimension {} is outside 1 to {}", dimension, kMaxDimension);
  if (m < 2 || m > kMaxLinks) return fmt::format("m {} is outside 2 to {}", m, kMaxLinks);
  // `m` is known to be in range by now; with m 16, m0 may be 16 to 256.
  if (m0 < m || m0 > kMaxLinks) return fmt::format("m0 {} is outside m ({}) to {}", m0, m, kMaxLinks);
  if (ef_construction == 0 || ef_construction > kMaxBreadth)
    return fmt::format("ef_construction {} is outside 1 to {}", ef_construction, kMaxBreadth);
  return {};
}

}  // namespace corvane::vector::vecdb
