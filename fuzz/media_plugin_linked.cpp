// The media plugin's table taken from the plugin's code linked into the
// target itself, so that the fuzzer sees its branches and needs no loader.
#include "content/media_plugin.h"

namespace corvane::content {

std::expected<const corvane_media_api*, std::string> plugin() { return corvane_media_api_v1(); }

}  // namespace corvane::content
