/*
 * Implements a shared, immutable list of tool definitions and the set in which tools are looked up
 * by name. ToolDefinitions sends its reads through list(). ToolSet keeps its entries in the order
 * they were added, under the name read once in add(); find() and sorted_names() use that stored
 * name, while definitions() asks the tools themselves.
 */
#include "llm/tool.h"

#include <algorithm>
#include <utility>

#include "llm/tool_definition.h"

namespace corvane::llm {

ToolDefinitions::ToolDefinitions(std::vector<ToolDefinition> list)
    : list_(std::make_shared<const std::vector<ToolDefinition>>(std::move(list))) {}
ToolDefinitions::ToolDefinitions(std::initializer_list<ToolDefinition> list)
    : ToolDefinitions(std::vector<ToolDefinition>(list)) {}

std::size_t ToolDefinitions::size() const { return list().size(); }
bool ToolDefinitions::empty() const { return list().empty(); }
const ToolDefinition& ToolDefinitions::operator[](std::size_t i) const { return list()[i]; }
ToolDefinitions::const_iterator ToolDefinitions::begin() const { return list().begin(); }
ToolDefinitions::const_iterator ToolDefinitions::end() const { return list().end(); }
// Compares contents, so two separately built lists can be equal.
bool ToolDefinitions::operator==(const ToolDefinitions& o) const { return list() == o.list(); }

// One instance for the whole program, so a reference to it stays valid after the call.
const std::vector<ToolDefinition>& ToolDefinitions::empty_list() {
  static const std::vector<ToolDefinition> none;
  return none;
}

bool ToolSet::add(std::shared_ptr<Tool> tool) {
  if (!tool) return false;
  std::string name = tool->name();
  // The first tool of a name stays; adding another under it returns false and changes nothing.
  if (find(name)) return false;
  tools_.push_back({std::move(name), std::move(tool)});
  return true;
}

std::shared_ptr<Tool> ToolSet::find(std::string_view name) const {
  for (const auto& entry : tools_) {
    if (entry.name == name) return entry.tool;
  }
  return nullptr;
}

std::vector<ToolDefinition> ToolSet::definitions() const {
  std::vector<ToolDefinition> out;
  out.reserve(tools_.size());
  for (const auto& entry : tools_) out.push_back(entry.tool->definition());
  return out;
}

std::vector<std::string> ToolSet::sorted_names() const {
  std::vector<std::string> out;
  out.reserve(tools_.size());
  for (const auto& entry : tools_) out.push_back(entry.name);
  // Byte order, so "Z" comes before "a", as PromptHook::on_unknown_tool expects of its list.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace corvane::llm
