// Outside text (tool arguments, the bodies other programs answer with) read
// into nlohmann's trees under the pull reader's nesting bound: the parser
// itself keeps its own stack, but dumping, copying and comparing a tree
// recurse once per level, so a tree a hundred thousand levels deep would
// overflow the call stack wherever it went next. Pure; any thread.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace corvane::util::json {

// Whether the text's arrays and objects nest deeper than kMaxNesting
// (pull_reader.h), brackets inside strings aside. One pass, no allocation.
[[nodiscard]] bool nests_too_deep(std::string_view text);

// The text as a tree; a discarded value when it is no JSON or nests too deep.
[[nodiscard]] nlohmann::json parse_tree(std::string_view text);
[[nodiscard]] nlohmann::ordered_json parse_ordered_tree(std::string_view text);

}  // namespace corvane::util::json
