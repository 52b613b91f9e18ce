// The tool interface of the model framework and the ordered set of tools an
// agent offers. A tool has a name, a definition the model sees (description
// and JSON-schema parameters) and an asynchronous call that takes the
// arguments as JSON text and gives back the result text, or an error whose
// text becomes the result.
//
// Threads: a ToolSet is a plain value; tools are shared and must allow
// calls from any task (the agent runs one call at a time per prompt, but
// several prompts may share a tool).
#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llm/message.h"
#include "runtime/awaitable.h"

namespace corvane::llm {

// What the model is shown of a tool (llm/tool_definition.h). Only named
// here: its schema is a JSON tree, which this header, included by every
// tool, leaves out.
struct ToolDefinition;

// The definitions offered with a request. An agent makes them once and
// every request of its prompts shares them read-only, so a request costs
// no copy of the schemas. Plain value; copies share the list.
class ToolDefinitions {
 public:
  using const_iterator = std::vector<ToolDefinition>::const_iterator;

  ToolDefinitions() = default;
  ToolDefinitions(std::vector<ToolDefinition> list);  // NOLINT: a list is a set of definitions
  ToolDefinitions(std::initializer_list<ToolDefinition> list);

  [[nodiscard]] const std::vector<ToolDefinition>& list() const { return list_ ? *list_ : empty_list(); }
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  [[nodiscard]] const ToolDefinition& operator[](std::size_t i) const;
  [[nodiscard]] const_iterator begin() const;
  [[nodiscard]] const_iterator end() const;

  [[nodiscard]] bool operator==(const ToolDefinitions& o) const;

 private:
  static const std::vector<ToolDefinition>& empty_list();
  std::shared_ptr<const std::vector<ToolDefinition>> list_;
};

// Why a tool call failed; the model is shown `message` as the result.
struct ToolError {
  std::string message;
  [[nodiscard]] const std::string& to_string() const { return message; }
};

class Tool {
 public:
  virtual ~Tool() = default;

  [[nodiscard]] virtual std::string name() const = 0;
  [[nodiscard]] virtual ToolDefinition definition() const = 0;
  // `arguments` is the model's arguments written as compact JSON.
  virtual runtime::Awaitable<std::expected<std::string, ToolError>> call(std::string arguments) = 0;
};

class ToolSet {
 public:
  // Appends the tool; false (and nothing added) when one of that name is
  // already there.
  [[nodiscard]] bool add(std::shared_ptr<Tool> tool);

  // The tool of that name, or null.
  [[nodiscard]] std::shared_ptr<Tool> find(std::string_view name) const;
  // Definitions in the order the tools were added.
  [[nodiscard]] std::vector<ToolDefinition> definitions() const;
  // The names in ascending byte order.
  [[nodiscard]] std::vector<std::string> sorted_names() const;

  [[nodiscard]] std::size_t size() const { return tools_.size(); }
  [[nodiscard]] bool empty() const { return tools_.empty(); }

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<Tool> tool;
  };
  std::vector<Entry> tools_;
};

}  // namespace corvane::llm
