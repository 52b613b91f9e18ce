// Reading a tool's JSON argument text into its Args record. Pure; any
// thread.
//
// Each tool describes its Args record once, as a json/field_table.h table:
//   constexpr auto kArgs = util::json::fields("the arguments object",
//       util::json::field("path", &FileReadArgs::path),
//       util::json::optional_field("start_line", &FileReadArgs::start_line));
// and read_args(arguments, kArgs) reads by it. Faults read as "invalid
// arguments: missing field `path` at line 1 column 2", so the model sees
// which argument to fix. Unknown members are ignored: models add stray
// ones, and the purpose gate has taken its own.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "tools/tool_result.h"
#include "util/json/field_table.h"
#include "util/json/pull_reader.h"

namespace corvane::tools {

template <class Description>
[[nodiscard]] auto read_args(std::string_view arguments, const Description& fields)
    -> std::expected<typename Description::Record, llm::ToolError> {
  auto read =
      util::json::read_text(arguments, [&](util::json::Reader& r) { return util::json::read_record(r, fields); });
  if (!read) return tool_error("invalid arguments: " + read.error().to_string());
  return std::move(*read);
}

}  // namespace corvane::tools
