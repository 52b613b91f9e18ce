/*
 * Builds the texts that web start-up shows the user and launches the desktop's URL opener. The
 * text builders and should_open_browser work from their arguments alone, with the environment
 * passed in as a function, while open_browser starts processes. start_banner takes its URL from
 * entry_url and replaces it with a sign-in link when it may show one.
 */
#include "webserver/banner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "runtime/orphans.h"
#include "util/percent.h"
#include "webserver/sign_in.h"

namespace corvane::webserver {

std::string entry_url(const config::SocketAddress& bind, const std::optional<std::string>& token, bool tls) {
  std::string url = fmt::format("{}://{}/", tls ? "https" : "http", bind.to_string());
  // Encoding keeps the token inside its query value: "a b/c" becomes "a%20b%2Fc".
  if (token) url += "?token=" + util::percent_encode(*token);
  return url;
}

std::string start_banner(const config::SocketAddress& bind, const std::optional<std::string>& once, bool tls,
                         bool stderr_is_terminal) {
  std::string url = entry_url(bind, std::nullopt, tls);
  if (once && stderr_is_terminal) url = sign_in_url(url, *once);
  return tls ? fmt::format("🔒 Corvane web UI (HTTPS): {}  (Ctrl+C to quit)", url)
             : fmt::format("🌐 Corvane web UI: {}  (Ctrl+C to quit)", url);
}

std::string format_addr_in_use(const config::SocketAddress& bind) {
  return fmt::format("{} is already in use — a Corvane service may already be running.\n"
                     "         Check with: corvane service status\n"
                     "         To use a different port, start with: corvane --bind 127.0.0.1:<port>",
                     bind.to_string());
}

bool should_open_browser(const config::SocketAddress& bind, const boot::Getenv& getenv) {
  if (getenv("CORVANE_NO_OPEN")) return false;
  return config::is_loopback(bind) && boot::windowed_session(getenv);
}

void open_browser(const std::string& target) {
  // Fork twice so the opener is no child of ours to wait for; this process
  // adopts it as an orphan, which is reaped when it ends and, coming from
  // no command, left to run (runtime/orphans.h).
  const pid_t child = runtime::start_own_child([&target] {
    const pid_t pid = fork();
    if (pid == 0) {
      // A session of its own keeps the terminal's Ctrl+C, meant for the server, from reaching the
      // opener.
      setsid();
      // The middle process ends at once, so the waitpid below does not last as long as the opener
      // runs.
      if (fork() != 0) _exit(0);
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      // execlp returns only on failure; _exit then skips the exit handlers and stdio buffers
      // copied from the server.
      execlp("xdg-open", "xdg-open", target.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  });
  if (child < 0) return;
  int status = 0;
  waitpid(child, &status, 0);
  runtime::release_own_child(child);
}

}  // namespace corvane::webserver
