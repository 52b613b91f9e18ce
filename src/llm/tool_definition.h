// What the model is shown of a tool: its name, its description and the
// JSON schema of its arguments. Apart from llm/tool.h because the schema is
// a JSON tree: the units that make or write definitions include this, the
// many that only hold tools do not. Plain value; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "llm/message.h"
#include "llm/tool.h"

namespace corvane::llm {

struct ToolDefinition {
  std::string name;
  std::string description;
  Json parameters = Json::object();  // a JSON schema of the arguments object
  [[nodiscard]] bool operator==(const ToolDefinition&) const = default;
};

}  // namespace corvane::llm
