#include "delegation/delegate_tool.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/settings/provider_kinds.h"
#include "delegation/handoff.h"
#include "delegation/sub_agent_messages.h"
#include "delegation/sub_agent_preamble.h"
#include "llm/retry.h"
#include "llm/tool_definition.h"
#include "log/log.h"
#include "runtime/async_mutex.h"
#include "state/pause_gate.h"
#include "state/state_manager.h"
#include "tools/tool_args.h"
#include "util/text.h"

namespace corvane::delegation {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kLogTarget = "corvane::pipeline::delegate_tool";

// The JSON keys here must match the property names that definition() offers the model. A call that
// lacks parent_task_id, or gives -1 for the unsigned id, is refused before any role is looked up.
constexpr auto kArgs = util::json::fields("struct DelegateArgs", util::json::field("role", &DelegateArgs::role),
                                          util::json::field("task", &DelegateArgs::task),
                                          util::json::field("parent_task_id", &DelegateArgs::parent_task_id));

// Tool results travel in user messages, so this counts model turns: a history of task, tool call
// and tool result has three messages and gives 1.
std::size_t assistant_count(const std::vector<llm::Message>& messages) {
  return static_cast<std::size_t>(std::ranges::count_if(messages, [](const auto& m) { return !m.is_user(); }));
}

// What one run needs, passed by reference into the coroutines below, so the owner must keep it
// alive until they finish. The clock is held by reference too.
struct RunContext {
  SubAgent sub_agent;
  std::string role;
  std::string task;
  config::RetryConfig retry;
  std::shared_ptr<state::StateManager> state;
  runtime::Clock& clock;
};

// The sub-agent's run: its reply, or the error it ended with once no retry
// is left. Every attempt starts from the hook's history, so a retry goes on
// from where the failed one stopped; progress since the previous failure
// starts the count of retries afresh.
asio::awaitable<std::expected<std::string, llm::PromptError>> run_with_retries(const RunContext& run) {
  std::uint32_t attempt = 0;
  // Zero makes the first failure count as attempt 1, whatever the history holds by then.
  std::size_t last_len = 0;
  for (;;) {
    std::vector<llm::Message> snapshot = run.sub_agent.history->history_snapshot();
    llm::Message prompt = llm::Message::user(run.task);
    // The agent takes the newest message apart from the earlier ones, so the last one is moved out
    // of the snapshot; left in, it would be sent twice. With no history yet, the task itself is
    // the prompt.
    if (!snapshot.empty()) {
      prompt = std::move(snapshot.back());
      snapshot.pop_back();
    }
    auto reply = co_await run.sub_agent.agent->prompt(std::move(prompt), std::move(snapshot));
    if (reply) co_return std::move(reply->text);

    const std::vector<llm::Message> after = run.sub_agent.history->history_snapshot();
    // With history lengths 1, 1 and 3 at three failures in a row, attempt goes 1, 2 and back to 1,
    // because the third failure came after new messages.
    attempt = after.size() > last_len ? 1 : attempt + 1;
    last_len = after.size();
    // attempt is at least 1 here, so the unsigned subtraction cannot wrap. With max_retries 2,
    // attempts 1 and 2 back off and a third failure without progress ends the run; with 0 the
    // first failure ends it.
    if (!(attempt - 1 < run.retry.max_retries && llm::is_transient_prompt_error(reply.error()))) {
      co_return std::unexpected(std::move(reply).error());
    }
    // The delay is indexed from zero, so the first retry after progress gets the shortest wait
    // again.
    const std::uint64_t backoff_ms = config::retry_delay_ms(run.retry, attempt - 1);
    log::warn(kLogTarget,
              "Sub-agent request failed transiently; backing off before resuming role={} attempt={} max_retries={} "
              "backoff_ms={} snapshot_len={} error={}",
              run.role, attempt, run.retry.max_retries, backoff_ms, after.size(), reply.error().to_string());
    run.state->facts().set_status(fmt::format("{}: retrying ({}/{}) in {:.1f}s — resuming from step {}", run.role,
                                              attempt, run.retry.max_retries, static_cast<double>(backoff_ms) / 1000.0,
                                              assistant_count(after)));
    // This sleep runs inside the caller's timeout, so back-off uses up the delegation's budget. If
    // the timeout strikes here, the status is not cleared below but in run_to_result.
    co_await run.clock.sleep_for(std::chrono::milliseconds(backoff_ms));
    run.state->facts().set_status(std::nullopt);
  }
}

}  // namespace

// Each factory fills just the fields that to_string() reads for its kind; the others keep their
// defaults.
DelegateError DelegateError::unknown_role(std::string role, std::vector<std::string> available) {
  DelegateError e;
  e.kind = Kind::UnknownRole;
  e.role = std::move(role);
  e.available = std::move(available);
  return e;
}

DelegateError DelegateError::build(std::string role, std::string error) {
  DelegateError e;
  e.kind = Kind::Build;
  e.role = std::move(role);
  e.error = std::move(error);
  return e;
}

DelegateError DelegateError::unknown_parent_task(std::uint64_t id, std::string list) {
  DelegateError e;
  e.kind = Kind::UnknownParentTask;
  e.id = id;
  e.list = std::move(list);
  return e;
}

std::string DelegateError::to_string() const {
  switch (kind) {
    case Kind::UnknownRole: {
      std::vector<std::string> names;
      // Quoting shows the model where each name begins and ends. No roles at all gives "Available:
      // []".
      for (const auto& name : available) names.push_back(util::debug_quote(name));
      return fmt::format("Unknown role '{}'. Available: [{}]", role, fmt::join(names, ", "));
    }
    case Kind::Build: return fmt::format("Failed to build sub-agent for role '{}': {}", role, error);
    case Kind::UnknownParentTask:
      return fmt::format(
          "Unknown parent_task_id {}: no such item in your todo list. Add a todo item for this delegation first (todo "
          "action=add), then pass its id. Your list:\n{}",
          id, list);
  }
  // Not reached for the three kinds above, which all return from the switch.
  return {};
}

// Sorts a copy of the names, so the bound agent keeps its order of declaration, which choose()
// relies on.
std::vector<std::string> DelegateTool::available_roles() const {
  std::vector<std::string> roles;
  for (const auto& sub : deps_->bound.agent().subagents) roles.push_back(sub.member.name);
  std::ranges::sort(roles);
  return roles;
}

llm::ToolDefinition DelegateTool::definition() const {
  // Joined once and used in both the description and the role parameter, so the two lists agree
  // within one definition.
  const std::string roles = fmt::format("{}", fmt::join(available_roles(), ", "));
  std::string description =
      "Delegate ONE task to ONE specialised sub-agent, which runs to completion with its own fresh context and "
      "returns a single result. You see only the result string — never the sub-agent's internal steps. Delegations "
      "are sequential: call `delegate` again to chain work. Each call starts fresh — the sub-agent has NO memory of "
      "prior delegations or of this conversation, so put everything it needs in `task`.\n\n"
      "Write `task` as a self-contained brief: state the objective, the expected output shape, and the boundaries "
      "(what NOT to do). Scale effort to complexity — don't delegate a one-liner you can do yourself.\n\n"
      "Available roles: " +
      roles +
      "\n\n"
      "Keep a todo list while you orchestrate. Before every `delegate` call, add a todo item describing the work you "
      "are handing off, then pass that item's id as `parent_task_id` — the sub-agent's own subtasks are displayed "
      "nested under it. Update the item's status when the delegation returns.";
  return {
      name(),
      std::move(description),
      llm::Json{
          {"properties",
           {
               {"parent_task_id",
                {{"description",
                  "The id of YOUR todo item that this delegation fulfils. Add the item first with the todo tool — its "
                  "result gives you the id (\"Added task #3: …\") — or read `todo action=list`. Must be an id that "
                  "currently exists in your todo list."},
                 {"type", "integer"}}},
               {"role", {{"description", "Which sub-agent to run. One of: " + roles}, {"type", "string"}}},
               {"task",
                {{"description",
                  "Self-contained brief for the sub-agent: objective, expected output, and boundaries. Include ALL "
                  "context — the sub-agent cannot see this conversation."},
                 {"type", "string"}}},
           }},
          {"required", {"role", "task", "parent_task_id"}},
          {"type", "object"},
      },
  };
}

namespace {

// What a call checked before its run: the sub-agent and its model.
struct Chosen {
  // Points into the bound agent's list, so it is good only while the dependencies are held.
  const config::Subagent* sub = nullptr;
  config::ResolvedModel model;
};

std::expected<Chosen, DelegateError> choose(const SubAgentDeps& deps, const DelegateArgs& args,
                                            const std::vector<std::string>& roles) {
  const auto& subagents = deps.bound.agent().subagents;
  // The first declared of that name, though the roles are offered sorted.
  const auto sub = std::ranges::find(subagents, args.role, [](const config::Subagent& s) { return s.member.name; });
  if (sub == subagents.end()) return std::unexpected(DelegateError::unknown_role(args.role, roles));
  const storage::TodoList todos = deps.state->todo().get_todo_list();
  if (std::ranges::find(todos.tasks, args.parent_task_id, &storage::TodoItem::id) == todos.tasks.end()) {
    return std::unexpected(DelegateError::unknown_parent_task(args.parent_task_id, todos.render()));
  }
  return Chosen{&*sub, deps.bound.subagent_model(*sub, deps.orchestrator_model)};
}

// Gathers the prompt's sections and has the factory build the agent. The agents file is read only
// for roles that ask for it; for others its section is empty.
std::expected<SubAgent, std::string> build_sub_agent(const SubAgentDeps& deps, const Chosen& chosen,
                                                     std::span<const ui::BgListEntry> before) {
  const std::filesystem::path cwd = deps.state->facts().session_cwd();
  const std::string environment = deps.factory->environment_section(cwd);
  const std::string skills = deps.skills.to_system_prompt_section_filtered(chosen.sub->member.skills);
  const std::string agents_file = chosen.sub->member.agents_md ? deps.factory->agents_file_section(cwd) : std::string();
  return deps.factory->build(
      *chosen.sub, chosen.model,
      build_sub_agent_preamble({chosen.sub->prompt, environment, skills, before, deps.background_tool, agents_file}));
}

// The run under its pause-aware budget, and what its end gives the
// orchestrator: the reply, the no-output text or a hand-off.
asio::awaitable<std::string> run_to_result(const RunContext& run, std::uint64_t budget_secs,
                                           std::shared_ptr<state::PauseGate> gate, handoff::MakeSummariser summariser) {
  // The result has two layers: the outer one is empty when the budget ran out, the inner one holds
  // the reply or the prompt error.
  auto ran =
      co_await state::pause_aware_timeout(std::move(gate), std::chrono::seconds(budget_secs), run_with_retries(run));
  if (!ran) {
    // The cancelled loop may have stopped in its back-off with a "retrying" status still showing.
    run.state->facts().set_status(std::nullopt);
    log::error(kLogTarget,
               "Delegation exceeded its wall-clock budget; cancelling and salvaging a handoff role={} "
               "budget_secs={}",
               run.role, budget_secs);
    auto handoff =
        handoff::Handoff::failed(fmt::format("exceeded its {}s wall-clock budget and was cancelled", budget_secs),
                                 run.sub_agent.history->history_snapshot());
    // The hand-off is built after the timed wait, so making the summary does not draw on the
    // used-up budget.
    co_return co_await handoff::build(std::move(handoff), run.role, std::move(summariser));
  }
  if (!*ran) {
    auto handoff = handoff::classify(ran->error(), run.sub_agent.history->history_snapshot());
    co_return co_await handoff::build(std::move(handoff), run.role, std::move(summariser));
  }
  // Trimming serves the test for blankness alone; a reply with text is returned with its
  // whitespace intact.
  if (util::trim_whitespace(**ran).empty()) {
    co_return fmt::format("[sub-agent '{}' produced no output — re-run with a more focused task.]", run.role);
  }
  co_return std::move(**ran);
}

}  // namespace

namespace {

// Lets call() return an early refusal as an awaitable without being a coroutine itself.
asio::awaitable<tools::ToolResult> ready(tools::ToolResult result) { co_return result; }

// The call once its arguments passed: the run with its display, and the
// result with its appendices.
asio::awaitable<tools::ToolResult> delegate(std::shared_ptr<const SubAgentDeps> deps_held, DelegateArgs args,
                                            Chosen chosen) {
  const SubAgentDeps& deps = *deps_held;
  const std::string& role = args.role;

  // Declared in this order so that they go in the reverse one: the sub-agent
  // first, then the run's display, then the session's turn.
  const runtime::AsyncMutex::Lock turn = co_await deps.state->turns().delegation_lock()->lock();
  // Covers the build, the run and a hand-off's summary, and ends the display on an early return as
  // well.
  const state::SubAgentRunGuard shown =
      deps.state->turns().begin_sub_agent(role, chosen.model.provider_type != config::ProviderType::Ollama);
  // Taken after the lock, so changes made by the delegation before are not put down to this one,
  // and before the build, because the same list goes into the preamble.
  const std::vector<ui::BgListEntry> before = deps.state->bg().list_bg();
  auto built = build_sub_agent(deps, chosen, before);
  if (!built) co_return tools::tool_error(DelegateError::build(role, built.error()).to_string());

  const std::shared_ptr<state::PauseGate> gate = deps.state->turns().pause_gate();
  const RunContext run{std::move(*built), role, args.task, deps.retry, deps.state, gate->clock()};
  // Run only if a hand-off asks for it. It owns its factory pointer and model, so it does not
  // depend on this frame.
  handoff::MakeSummariser summariser = [factory = deps.factory, model = chosen.model] {
    return factory->summariser(model);
  };
  std::string result = co_await run_to_result(run, deps.delegate_secs, gate, std::move(summariser));

  if (const std::string delta = render_bg_delta(before, deps.state->bg().list_bg()); !delta.empty()) {
    result += "\n\n" + delta;
  }
  // Reads the history once more, since the note applies to finished and interrupted runs alike.
  co_return sub_agent_messages::attach_note(std::move(result), role, run.sub_agent.history->history_snapshot());
}

}  // namespace

// Not a coroutine: the checks run at the call itself, before anything is awaited. What the run
// needs is moved into the parameters of delegate(), whose frame keeps it.
boost::asio::awaitable<tools::ToolResult> DelegateTool::call(std::string arguments) {
  auto args = tools::read_args(arguments, kArgs);
  if (!args) return ready(std::unexpected(std::move(args).error()));
  auto chosen = choose(*deps_, *args, available_roles());
  if (!chosen) return ready(tools::tool_error(chosen.error().to_string()));
  return delegate(deps_, std::move(*args), std::move(*chosen));
}

}  // namespace corvane::delegation
