// Reading a tool call's JSON arguments: strict about types and unknown
// keys, so a wrong call is told what is wrong instead of half-working.
#pragma once

#include <expected>
#include <string_view>

#include "llm/tool.h"
#include "util/json_read.h"

namespace corvane::tools::shell {

// Reads `json` (one object) with `fields`; the error names the tool:
// "bash: invalid arguments: missing field `command` at line 1 column 2".
[[nodiscard]] std::expected<void, llm::ToolError> read_arguments(std::string_view tool, std::string_view json,
                                                                 util::json::StructReader& fields);

}  // namespace corvane::tools::shell
