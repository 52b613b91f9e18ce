// The program's version, shown by --version and sent to peers.
#pragma once

namespace corvane::util {
inline constexpr const char* kVersion = "0.30.0";
}  // namespace corvane::util
