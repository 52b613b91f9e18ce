// A live `corvane --stdio` driven through pipes, for the end-to-end tests
// that stop reading, close either end, signal it or run it beside another
// program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_program.h"

namespace corvane::e2e {

// A live `corvane --stdio` whose input and output are pipes this test
// holds, so it can stop reading, close either end or signal it. Standard
// error goes to a file. Killed at destruction if it still runs.
class StdioProcess {
  using Clock = std::chrono::steady_clock;
  using Json = nlohmann::json;

 public:
  // `program`: the corvane to run (by default the build's).
  StdioProcess(const std::map<std::string, std::string>& env, const std::string& cwd, const std::filesystem::path& err,
               const std::string& program = CORVANE_BIN) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = spawn_program(program, {"--stdio"}, env, cwd, in[0], out[1], err_fd);
    EXPECT_GT(pid_, 0);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err_fd);
    in_ = in[1];
    out_ = out[0];
  }
  ~StdioProcess() {
    if (!status_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int ws = 0;
      ::waitpid(pid_, &ws, 0);
    }
    close_input();
    close_output();
  }
  StdioProcess(const StdioProcess&) = delete;
  StdioProcess& operator=(const StdioProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  void send(const Json& message) {
    const std::string line = message.dump() + "\n";
    ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // Reads lines until one holds `text`; false at the end of the output or
  // after `limit`.
  bool read_until(std::string_view text, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
      for (; seen_ < lines_.size(); ++seen_) {
        if (lines_[seen_].find(text) != std::string::npos) return ++seen_, true;
      }
      if (!read_some(until)) return false;
    }
  }

  // Every line up to the end of the output; false when it did not end
  // within `limit`.
  bool read_to_end(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (read_some(until)) {
    }
    return ended_;
  }

  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

  // What the output holds that nobody has read yet.
  [[nodiscard]] int unread() const {
    int n = 0;
    ::ioctl(out_, FIONREAD, &n);
    return n;
  }

  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  void close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // The exit status once it ended within `limit` (128 + the signal that
  // ended it); none while it runs.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!status_) {
      int ws = 0;
      if (::waitpid(pid_, &ws, WNOHANG) == pid_) {
        status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      } else if (Clock::now() >= until) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status_;
  }

 private:
  // One read into the lines; false at the end of the output or the time.
  bool read_some(Clock::time_point until) {
    if (ended_ || out_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t feed; (feed = pending_.find('\n')) != std::string::npos;) {
      lines_.push_back(pending_.substr(0, feed));
      pending_.erase(0, feed + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::size_t seen_ = 0;
  bool ended_ = false;
  std::optional<int> status_;
};

}  // namespace corvane::e2e
