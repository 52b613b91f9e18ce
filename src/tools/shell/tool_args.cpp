#include "tools/shell/tool_args.h"

#include <string>

namespace corvane::tools::shell {

std::expected<void, llm::ToolError> read_arguments(std::string_view tool, std::string_view json,
                                                   util::json::StructReader& fields) {
  fields.deny_unknown_fields();
  auto r = util::json::read_text(json, [&](util::json::Reader& reader) { return fields.read(reader); });
  if (!r) return std::unexpected(llm::ToolError{std::string(tool) + ": invalid arguments: " + r.error().to_string()});
  return {};
}

}  // namespace corvane::tools::shell
