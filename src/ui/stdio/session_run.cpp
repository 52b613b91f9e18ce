#include "ui/stdio/session_run.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/loop_context.h"
#include "agent/session_start.h"
#include "runtime/blocking.h"
#include "ui/wire/model_info.h"
#include "util/text.h"

namespace corvane::ui::stdio {
namespace {

// The session's slash commands are not part of the program yet, so the
// stdio session runs the one command its own shutdown message submits,
// "/exit", in its place in the queue (after the turns asked for before it);
// every other command, switch and selection gets the session's usual
// refusal. Goes once the commands come with the runner.
class ExitCommand final : public agent::CommandRunner {
 public:
  runtime::Awaitable<void> run(agent::QueueMessage item, agent::LoopContext& loop) override {
    if (!loop.state) co_return;
    const auto* command = std::get_if<agent::QueueMessage::Command>(&item.value);
    if (command && util::trim_whitespace(command->line) == "/exit") {
      loop.state->request_exit();
      co_return;
    }
    if (!command) loop.state->decrement_pending_input();
    loop.state->add_system_message("❌ Commands are not available in this session.");
  }
};

}  // namespace

runtime::Awaitable<std::expected<void, util::Error>> run_stdio_session(std::shared_ptr<session::SessionDeps> deps,
                                                                       std::filesystem::path cwd,
                                                                       StdioStreams streams) {
  const auto executor = co_await boost::asio::this_coro::executor;
  // Starting reads the conversation store: off the event loop.
  auto session = co_await runtime::spawn_blocking(
      [&] {
        agent::SessionOptions options;
        if (!options.runner.commands) options.runner.commands = std::make_shared<ExitCommand>();
        return agent::start_session(*deps, std::nullopt, cwd, executor, std::move(options));
      });
  if (!session) co_return std::unexpected(util::Error(std::move(session.error())));

  StdioUi ui{wire::build_models_snapshot(*deps->config->registry), session->model_alias, session->state,
             session->actions};
  auto ran = co_await run(std::move(ui), streams);
  // The session ends once every sender of its actions is gone.
  { auto last = std::move(session->actions); }
  (void)co_await session->task.join();
  co_return ran;
}

}  // namespace corvane::ui::stdio
