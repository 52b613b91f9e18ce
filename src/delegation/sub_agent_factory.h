// What delegation needs from the model layer: building the sub-agent of a
// role, the summariser for a hand-off, and the two system-prompt sections
// that depend on the session's machine. The model layer implements it over
// the profile's tool environment, the session's shell and event channel;
// tests implement it over scripted or fake-provider models.
//
// Threads: shared by a session's delegations; every member may be called
// from any task.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/profiles/model_registry.h"
#include "config/resolve/resolved_profile.h"
#include "llm/agent.h"
#include "llm/message.h"
#include "state/compaction_model.h"

namespace corvane::delegation {

// The message history of one sub-agent run as its prompt hook tracks it:
// the request's history and prompt as last sent, so that its last message
// can be sent again to resume. Empty before the first model request.
class RunHistory {
 public:
  virtual ~RunHistory() = default;
  [[nodiscard]] virtual std::vector<llm::Message> history_snapshot() const = 0;
};

struct SubAgent {
  // With its tools and its prompt hook, which passes the session's pause
  // checkpoint before each tool call and may end the run with the reason
  // "subagent-context" when the sub-agent's context budget is used up.
  std::shared_ptr<const llm::Agent> agent;
  std::shared_ptr<const RunHistory> history;  // that same hook
};

class SubAgentFactory {
 public:
  virtual ~SubAgentFactory() = default;

  // The sub-agent of `subagent` on `model`, with `preamble` as its system
  // prompt; or the text of what is missing ("OpenRouter API key not
  // configured for sub-agent").
  [[nodiscard]] virtual std::expected<SubAgent, std::string> build(const config::Subagent& subagent,
                                                                   const config::ResolvedModel& model,
                                                                   std::string preamble) const = 0;
  // A summariser on the same model as `model`, or why there is none.
  [[nodiscard]] virtual std::expected<std::shared_ptr<const state::CompactionModel>, std::string> summariser(
      const config::ResolvedModel& model) const = 0;
  // The environment section of a system prompt for the session's shell and
  // `cwd`, beginning with a line feed.
  [[nodiscard]] virtual std::string environment_section(const std::filesystem::path& cwd) const = 0;
  // The agents-file section for `cwd`, beginning with a line feed (or empty).
  [[nodiscard]] virtual std::string agents_file_section(const std::filesystem::path& cwd) const = 0;
};

}  // namespace corvane::delegation
