/*
 * Opens a session on a blocking thread, lends its state and sender to the stdio frontend until
 * that returns, then takes the session down in order.
 */
#include "stdio/session_run.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/session_start.h"
#include "protocol/model_info.h"
#include "runtime/blocking.h"

namespace corvane::stdio {

runtime::Awaitable<std::expected<void, util::Error>> run_stdio_session(std::shared_ptr<session::SessionDeps> deps,
                                                                       std::filesystem::path cwd,
                                                                       StdioStreams streams) {
  // Fetched here because the lambda below runs outside this coroutine and cannot await.
  const auto executor = co_await boost::asio::this_coro::executor;
  // Starting reads the conversation store: off the event loop.
  auto session =
      co_await runtime::spawn_blocking([&] { return agent::start_session(*deps, std::nullopt, cwd, executor); });
  if (!session) co_return std::unexpected(util::Error(std::move(session.error())));

  // The frontend receives a copy of the sender, so the one in session->actions must still be
  // dropped before the join.
  StdioUi ui{protocol::build_models_snapshot(*deps->config->registry), session->model_alias, session->state,
             session->actions};
  auto ran = co_await run(std::move(ui), streams);
  // The session ends once every sender of its actions is gone.
  { auto last = std::move(session->actions); }
  (void)co_await session->task.join();
  // The frontend's result is returned, not the task's.
  co_return ran;
}

}  // namespace corvane::stdio
