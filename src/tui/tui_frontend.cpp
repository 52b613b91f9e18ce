#include "tui/tui_frontend.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <exception>

#include "agent/session_start.h"
#include "log/log.h"
#include "runtime/blocking.h"
#include "tui/term/escapes.h"
#include "tui/tui.h"
#include "util/paths.h"

namespace corvane::tui {

namespace {

constexpr std::string_view kTarget = "corvane::ui::repl";

// A log line written on the screen the UI draws would tear it.
void keep_log_off_screen() {
  if (!::isatty(STDERR_FILENO)) return;
  int fd = -1;
  if (auto dir = util::app_data_dir()) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    fd = ::open((*dir / "tui.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  if (fd < 0) fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

// The last way out: a failure that ends the process at once (an escaped
// exception, std::terminate on any thread) still gives the terminal back
// before the previous handler reports it.
termios g_saved_modes;
bool g_modes_saved = false;
int g_saved_output_flags = -1;
std::terminate_handler g_previous_terminate = nullptr;

void restore_and_terminate() {
  if (g_modes_saved) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
  if (g_saved_output_flags >= 0) (void)::fcntl(STDOUT_FILENO, F_SETFL, g_saved_output_flags);
  for (auto bytes : term::esc::kRestoreSteps) (void)!::write(STDOUT_FILENO, bytes.data(), bytes.size());
  (void)!::write(STDOUT_FILENO, term::esc::kShowCursor.data(), term::esc::kShowCursor.size());
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// Installed for the UI's lifetime.
class TerminateGuard {
 public:
  TerminateGuard() {
    g_modes_saved = ::tcgetattr(STDIN_FILENO, &g_saved_modes) == 0;
    g_saved_output_flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    g_previous_terminate = std::set_terminate(restore_and_terminate);
  }
  TerminateGuard(const TerminateGuard&) = delete;
  TerminateGuard& operator=(const TerminateGuard&) = delete;
  ~TerminateGuard() { std::set_terminate(g_previous_terminate); }
};

}  // namespace

runtime::Awaitable<std::expected<void, util::Error>> run_tui(std::shared_ptr<session::SessionDeps> deps,
                                                             std::filesystem::path cwd,
                                                             std::shared_ptr<PromptRelay> prompts) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    co_return std::unexpected(util::Error("the terminal UI needs a terminal on standard input and output"));
  keep_log_off_screen();
  auto ex = co_await boost::asio::this_coro::executor;
  // Starting reads the conversation store: off the event loop.
  auto session = co_await runtime::spawn_blocking([&] { return agent::start_session(*deps, std::nullopt, cwd, ex); });
  if (!session) co_return std::unexpected(util::Error(session.error()));
  if (prompts) prompts->attach(session->state);
  std::expected<void, util::Error> ran;
  {
    TerminateGuard guard;
    Tui ui(session->state, std::move(session->actions), deps->config->registry);
    ran = ui.init(Tui::real_terminal());
    if (ran) ran = co_await ui.run(STDIN_FILENO, STDOUT_FILENO);
    // Again after run's own: repeats the restoring writes.
    if (ran) ran = ui.shutdown();
  }  // the UI's sender goes with it, which ends the session
  if (prompts) prompts->attach(nullptr);
  if (auto joined = co_await session->task.join(); !joined) log::error(kTarget, "the session task failed");
  co_return ran;
}

}  // namespace corvane::tui
