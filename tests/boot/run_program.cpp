/*
 * Starts a child with posix_spawn, feeds it optional input, collects both outputs through pipes
 * and reaps it together with its resource use. run_program only forwards to
 * run_program_with_input, which makes the pipes, calls spawn_program, writes the input and then
 * polls the outputs until both end or the time is up. A direct caller of spawn_program keeps its
 * own descriptors and has to wait for the process itself. The parent must close its copies of the
 * child's pipe ends right after the spawn, or the end of the output would not arrive.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string_view>

namespace corvane::e2e {

int spawn_program(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& cwd, int in_fd, int out_fd,
                  int err_fd) {
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once `argv_s` is complete, since growing the vector would move the
  // strings and leave them dangling.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // The duplicates on 1 and 2 stay open across the exec, while pipe ends made with O_CLOEXEC close
  // there.
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  // Takes a path and does not search PATH; `envp` is the child's whole environment, with nothing
  // inherited.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

Ran run_program(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::string& cwd, std::chrono::milliseconds limit,
                const std::string& interrupt_when) {
  return run_program_with_input(program, args, env, cwd, std::nullopt, limit, interrupt_when);
}

Ran run_program_with_input(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& cwd,
                           std::optional<std::string> input, std::chrono::milliseconds limit,
                           const std::string& interrupt_when) {
  Ran ran;
  int out[2], err[2], in[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return ran;
  if (input && pipe2(in, O_CLOEXEC) != 0) return ran;
  // A child that stops reading early must not end this process.
  if (input) signal(SIGPIPE, SIG_IGN);

  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = spawn_program(program, args, env, cwd, input ? in[0] : -1, out[1], err[1]);
  const int spawned = pid > 0 ? 0 : -1;
  close(out[1]);
  close(err[1]);
  if (input) close(in[0]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    if (input) close(in[1]);
    return ran;
  }
  // The whole input, then end of input. A child that ends without reading
  // it all just leaves the rest unread.
  if (input) {
    std::string_view rest = *input;
    while (!rest.empty()) {
      const ssize_t n = write(in[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    close(in[1]);
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  int open = 2;
  bool interrupted = false;
  while (open > 0) {
    // Cut to whole milliseconds, so 0.4 ms left counts as 0 and ends the run.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ran.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A hang-up alone also sets `revents`; the read then returns 0, which is how the end of an
      // output is noticed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
        // Searches all of the error text so far, so a phrase split over two reads is still found.
        // The flag limits it to one signal.
        if (!interrupted && !interrupt_when.empty() && ran.err.find(interrupt_when) != std::string::npos) {
          interrupted = true;
          kill(pid, SIGINT);
        }
      } else {
        close(fds[i].fd);
        // poll skips an entry with a negative descriptor, so the other output can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int wstatus = 0;
  rusage usage{};
  // A child ended by a signal, such as the kill above, did not exit by itself and keeps status -1.
  if (wait4(pid, &wstatus, 0, &usage) == pid && WIFEXITED(wstatus)) ran.status = WEXITSTATUS(wstatus);
  ran.wall = std::chrono::steady_clock::now() - started;
  ran.max_rss_kib = usage.ru_maxrss;
  const auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  // For example 1 s and 250000 µs of user time plus 50000 µs of system time give 1300000 µs.
  ran.cpu = micros(usage.ru_utime) + micros(usage.ru_stime);
  return ran;
}

}  // namespace corvane::e2e
