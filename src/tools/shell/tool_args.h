// Reading a tool call's JSON arguments into its described record (see
// util/json_record.h): strict about types, and about unknown keys when the
// description says so, so a wrong call is told what is wrong instead of
// half-working.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "llm/tool.h"
#include "util/json_read.h"
#include "util/json_reader.h"

namespace corvane::tools::shell {

// The arguments, or the text naming the tool and the fault:
// "bash: invalid arguments: missing field `command` at line 1 column 2".
template <class Args>
[[nodiscard]] std::expected<Args, llm::ToolError> read_arguments(std::string_view tool, std::string_view json) {
  auto r = util::json::read_text(json, [](util::json::Reader& reader) { return util::json::read<Args>(reader); });
  if (!r) return std::unexpected(llm::ToolError{std::string(tool) + ": invalid arguments: " + r.error().to_string()});
  return std::move(*r);
}

}  // namespace corvane::tools::shell
