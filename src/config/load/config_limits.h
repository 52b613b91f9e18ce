// Bounds on the configuration files, shared by loading and saving.
#pragma once

#include <cstddef>

namespace corvane::config {

// The largest configuration file read (or copied to its backup): far above
// any file a person writes, small enough that a link to a huge or endless
// file costs nothing.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{4} << 20;

}  // namespace corvane::config
