/*
 * Keeps tool constructors by name and applies the optional hooks. An unset hook is no error: the
 * delegate comes back null, and a wrapper hands the tool back as it got it.
 */
#include "assembly/tool_registry.h"

#include <utility>

namespace corvane::assembly {

void ToolRegistry::add(std::string name, Factory factory) {
  factories_.insert_or_assign(std::move(name), std::move(factory));
}

std::shared_ptr<llm::Tool> ToolRegistry::build(std::string_view name, const ToolInputs& inputs) const {
  // The map's transparent comparison lets a string_view be looked up without making a string.
  auto it = factories_.find(name);
  return it == factories_.end() ? nullptr : it->second(inputs);
}

bool ToolRegistry::knows(std::string_view name) const { return factories_.contains(name); }

std::shared_ptr<llm::Tool> ToolRegistry::delegate(std::shared_ptr<const delegation::SubAgentDeps> deps) const {
  return delegate_ ? delegate_(std::move(deps)) : nullptr;
}

std::shared_ptr<llm::Tool> ToolRegistry::purpose_gate(std::shared_ptr<llm::Tool> tool) const {
  // The pointer is moved only in the branch that calls the wrapper, so the other returns it
  // intact.
  return purpose_gate_ ? purpose_gate_(std::move(tool)) : tool;
}

std::shared_ptr<llm::Tool> ToolRegistry::time_budget(std::shared_ptr<llm::Tool> tool, std::uint64_t seconds,
                                                     std::shared_ptr<state::PauseGate> gate) const {
  return time_budget_ ? time_budget_(std::move(tool), seconds, std::move(gate)) : tool;
}

}  // namespace corvane::assembly
