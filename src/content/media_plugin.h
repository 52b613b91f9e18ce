// The media plugin (PDF text, WebP decoding), found and loaded once on first
// use so the program starts without its libraries; any thread.
#pragma once

#include <expected>
#include <string>

#include "content/media_plugin_abi.h"

namespace corvane::content {

// The file name looked for beside the program, in ../lib/corvane from it,
// and then in the absolute folders of the program's library search path
// (which is how the build's tests find it); never in the working folder.
inline constexpr const char* kPluginFile = "libcorvane_media.so";

// The plugin's table, or why it cannot be used (each place tried, with the
// loader's words). The first call loads; later calls give the same answer.
[[nodiscard]] std::expected<const corvane_media_api*, std::string> plugin();

}  // namespace corvane::content
