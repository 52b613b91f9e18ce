/*
 * Starts xdg-open for a URL, or writes the URL out as text when that is no use. open_or_print_url
 * decides: over SSH it prints without trying the opener, otherwise it awaits the opener and prints
 * only on an error. The standard opener passes run_opener to spawn_blocking, because that function
 * sleeps and polls for up to three seconds. Success means that no failure showed in that time, not
 * that a page was displayed.
 */
#include "mcp/browser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "log/log.h"
#include "mcp/log_target.h"
#include "runtime/blocking.h"
#include "runtime/orphans.h"

extern char** environ;

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;

// An opener that fails says so at once; one still running after this has
// handed the URL on (it may wait for the browser), and is reaped later.
constexpr auto kOpenerVerdict = 3s;

std::expected<void, std::string> run_opener(const std::string& url) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno, so rc is kept outside the
  // lambda for strerror; the lambda itself yields only the pid, or -1 for no child.
  int rc = 0;
  // Waited for here: the orphan reaper leaves it alone until then.
  (void)runtime::start_own_child([&] {
    rc = ::posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, environ);
    return rc == 0 ? pid : -1;
  });
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(fmt::format("cannot start xdg-open: {}", std::strerror(rc)));
  const auto until = std::chrono::steady_clock::now() + kOpenerVerdict;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      runtime::release_own_child(pid);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      // A death by signal is reported as 128 plus the signal number: signal 9 reads as status 137.
      return std::unexpected(fmt::format("xdg-open exited with status {}",
                                         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    }
    // The exit status cannot be had, so there is no failure to report and the URL counts as handed
    // on.
    if (done < 0) {
      runtime::release_own_child(pid);
      return {};
    }
    std::this_thread::sleep_for(50ms);
  }
  // Blocks until the slow opener ends, so that it leaves no zombie and the caller need not wait.
  // The pid is copied because this function has returned by then.
  std::thread([pid] {
    ::waitpid(pid, nullptr, 0);
    runtime::release_own_child(pid);
  }).detach();
  return {};
}

boost::asio::awaitable<std::expected<void, std::string>> open_with_xdg(std::string url) {
  // Named, not a temporary in the co_await: g++ 12 destroys such a
  // temporary's captures twice.
  auto job = [&url] { return run_opener(url); };
  auto opened = co_await runtime::spawn_blocking(std::move(job));
  co_return opened;
}

}  // namespace

UrlOpener system_url_opener() { return &open_with_xdg; }

BrowserStep BrowserStep::from_environment() {
  BrowserStep step;
  // Only presence counts; an empty value also means SSH.
  step.over_ssh = std::getenv("SSH_CONNECTION") != nullptr;
  return step;
}

boost::asio::awaitable<void> open_or_print_url(std::string url, std::string server, const BrowserStep& step) {
  const auto print = [&](const std::string& text) {
    if (step.print) {
      step.print(text);
    } else {
      std::fputs(text.c_str(), stderr);
      std::fflush(stderr);
    }
  };
  if (step.over_ssh) {
    print(fmt::format(
        "\nMCP server '{}': you appear to be on SSH.\nThe OAuth callback listener is on this host's loopback, so a "
        "browser opened automatically would land on the wrong machine.\n\nOpen this URL to authorise (and set up `ssh "
        "-L <port>:127.0.0.1:<port>` if you're authorising from elsewhere):\n\n→ {}\n\n",
        server, url));
    co_return;
  }
  // Starts as an error, so that an unset opener also ends in the printed text.
  std::expected<void, std::string> opened = std::unexpected(std::string("no browser opener"));
  if (step.opener) opened = co_await step.opener(url);  // not in a ?: — g++ 12 mis-builds co_await there
  if (opened) {
    log::info(kAuthLogTarget, "Opened OAuth authorisation URL in browser");
    co_return;
  }
  log::warn(kAuthLogTarget, "Could not open browser automatically error={}", opened.error());
  print(fmt::format(
      "\nMCP server '{}': could not open browser automatically.\nOpen this URL manually to authorise:\n\n→ {}\n\n",
      server, url));
}

}  // namespace corvane::mcp
