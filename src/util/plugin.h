// The program's own plugins: shared objects of ours that it opens when first
// needed instead of linking them, so that a start which never needs their
// libraries maps none of them. Looked for beside the program, in
// ../lib/corvane from it (where an install puts them), then in the absolute
// folders of the program's library search path (its RUNPATH, which is how
// the build's test programs find them). Never in a relative or empty
// folder, which the loader would take from the working folder: the folder
// a session runs in is anybody's repository. Any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::util {

// The absolute paths tried for the plugin `file`, in order.
[[nodiscard]] std::vector<std::string> plugin_candidates(std::string_view file);

// The address of the symbol `entry` in the first candidate that opens and
// whose entry `accept` takes (it refuses another version's), kept loaded
// for the life of the process; else why none could be used, each place
// tried.
[[nodiscard]] std::expected<void*, std::string> open_plugin(std::string_view file, const char* entry,
                                                            const std::function<bool(void*)>& accept);

}  // namespace corvane::util
