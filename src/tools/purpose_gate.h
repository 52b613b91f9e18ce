// PurposeGate: wraps a tool so that the model states, with every call, what
// the call is for. The schema the model sees gains a required string
// property `purpose`; the gate takes it out of the arguments before the
// wrapped tool sees them. A call without a usable purpose still runs, and a
// reminder follows its result. A tool that declares a `purpose` argument of
// its own passes through untouched.
//
// Threads: the gate keeps no state between calls; calls may run side by
// side, as the wrapped tool allows.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "llm/tool.h"
#include "tools/tool_result.h"

namespace corvane::tools {

// Follows a result whose purpose was missing, after a blank line.
inline constexpr std::string_view kPurposeReminder =
    "⚠️ Reminder: fill in the 'purpose' field — a one-line statement of what this call is for. (Tool ran anyway.)";

class PurposeGate final : public llm::Tool {
 public:
  explicit PurposeGate(std::shared_ptr<llm::Tool> inner) : inner_(std::move(inner)) {}

  // The wrapped tool's, asked anew each time.
  [[nodiscard]] std::string name() const override { return inner_->name(); }
  // The wrapped tool's definition with `purpose` added to its schema.
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  // The schema edit alone: `purpose` among the properties and first among
  // the required names. A schema that is no object, or that already has a
  // `purpose` property, comes back unchanged.
  [[nodiscard]] static llm::Json with_purpose(llm::Json schema);

 private:
  std::shared_ptr<llm::Tool> inner_;
};

}  // namespace corvane::tools
