/*
 * Starts git, feeds it the input, then collects its output until it ends or a limit is hit.
 */
#include "vector/git_run.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <utility>

#include "runtime/child.h"

namespace corvane::vector {

runtime::Awaitable<GitRun> run_git(const std::filesystem::path& root, std::vector<std::string> args, GitLimits limits,
                                   std::string input) {
  auto ex = co_await boost::asio::this_coro::executor;
  runtime::SpawnOptions options;
  options.program = "git";
  options.args = std::move(args);
  options.cwd = root;
  options.io = runtime::SpawnOptions::Io::SplitPipes;
  auto child = runtime::Child::spawn(ex, options);
  if (!child) {
    GitRun failed;
    failed.spawn_error = child.error().to_string();
    co_return failed;
  }
  if (!input.empty()) (void)co_await child->write(std::move(input));  // a git that quit early reads none of it
  child->close_input();
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  GitRun run;
  bool cut = false;
  while (auto chunk = co_await child->read(deadline)) {
    // An empty chunk counts as a timeout only once the deadline has passed; otherwise the loop
    // reads on.
    if (chunk->empty() && std::chrono::steady_clock::now() >= deadline) {
      cut = true;
      child->terminate();
      break;
    }
    // Tested before appending, so out never grows past max_output; the chunk that would cross it
    // is dropped whole.
    if (run.out.size() + chunk->size() > limits.max_output) {
      cut = true;
      child->terminate();
      break;
    }
    run.out += *chunk;
  }
  if (cut) {
    // Reads the stopped child's output to its end and discards it; ok stays false and exit_code
    // empty.
    while (co_await child->read()) {
    }
    co_return run;
  }
  const auto status = child->exit_status();
  // After death by a signal exit_code stays empty, which does not equal 0, so ok is false.
  if (status && !status->signal) run.exit_code = status->code;
  run.ok = run.exit_code == 0;
  co_return run;
}

}  // namespace corvane::vector
