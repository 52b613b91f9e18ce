// The session's command items: slash commands (and the conversation
// commands among them), model and directory switches, and selections;
// with the agent rebuild and configuration reload they call for. Every
// result is a system chat row; none of them fails the agent loop.
//
// Only the agent loop's task runs these (CommandRunner).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/config_reload.h"
#include "agent/loop_context.h"

namespace corvane::agent {

// Asked before a session opens or deletes a stored conversation: a hold
// that keeps the conversation for this session while it does so, or the
// text that refuses it (the conversation is live in another session).
// Empty: everything is allowed.
using ConversationGate = std::function<std::expected<std::shared_ptr<void>, std::string>(const util::Uuid& convo)>;

struct CommandOptions {
  ReloadPaths paths;  // where the reload finds the global file
  ConversationGate gate = {};
};

class SessionCommands final : public CommandRunner {
 public:
  explicit SessionCommands(CommandOptions options) : options_(std::move(options)) {}

  runtime::Awaitable<void> run(QueueMessage item, LoopContext& loop) override;

 private:
  CommandOptions options_;
};

// The built-in command a line runs ("new", "load", ...); none when the
// line runs nothing. Matched as typed: the command word in any case and
// exactly, those with an argument in small letters followed by a blank.
[[nodiscard]] std::optional<std::string> matched_command(std::string_view line);

// Swaps in an agent built for `model` under the loop's binding, with its
// compaction and title models, context settings and model facts. On error
// nothing has changed.
runtime::Awaitable<std::expected<void, std::string>> rebuild_agent(LoopContext& loop,
                                                                   const config::ResolvedModel& model);

// Rebuilds the agent when MCP servers have connected since it was built
// (a terminal UI starts before its servers are done), so their tools join.
runtime::Awaitable<void> take_in_late_mcp_servers(LoopContext& loop);

}  // namespace corvane::agent
