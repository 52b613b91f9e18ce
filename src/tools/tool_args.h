// Reading a tool's JSON argument text into its Args record, and the result
// type every tool of this folder returns. Pure; any thread.
//
// Each Args record names its members once, beside its definition:
//   inline void declare_fields(util::json::StructReader& s, FileReadArgs& a) {
//     s.required("path", a.path).optional("start_line", a.start_line);
//   }
// and read_args<FileReadArgs>(arguments) reads by it. Faults read as
// "invalid arguments: missing field `path` at line 1 column 2", so the
// model sees which argument to fix. Unknown members are ignored: models
// add stray ones, and the purpose gate has taken its own.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "llm/tool.h"
#include "util/json_read.h"

namespace corvane::tools {

using ToolResult = std::expected<std::string, llm::ToolError>;

[[nodiscard]] inline std::unexpected<llm::ToolError> tool_error(std::string message) {
  return std::unexpected(llm::ToolError{std::move(message)});
}

template <class Args>
[[nodiscard]] std::expected<Args, llm::ToolError> read_args(std::string_view arguments) {
  Args args;
  util::json::StructReader reader("the arguments object");
  declare_fields(reader, args);
  auto read = util::json::read_text(arguments, [&](util::json::Reader& r) { return reader.read(r); });
  if (!read) return tool_error("invalid arguments: " + read.error().to_string());
  return args;
}

}  // namespace corvane::tools
