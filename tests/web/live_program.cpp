/*
 * Starts a child process with its output on pipes, collects that output on a background thread,
 * and holds the openssl and token helpers the web tests share. The constructor spawns the child
 * and starts drain(), which appends to two strings under a mutex; err(), out() and wait_for_err()
 * read copies of them. signal(), wait() and the destructor act on the child only until reaped_ is
 * set. A usual run waits for a text on standard error, signals the child, then waits for its exit.
 */
#include "live_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <regex>

#include "../boot/run_program.h"

namespace corvane::e2e {

LiveProgram::LiveProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& cwd, bool with_input) {
  int out[2], err[2], in[2] = {-1, -1};
  // A failure here leaves pid_ at -1 and no reader thread, so signal() and wait() do nothing.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  if (with_input) {
    if (pipe2(in, O_CLOEXEC) != 0) return;
    // A child that ends before reading must not end this process.
    ::signal(SIGPIPE, SIG_IGN);
  }
  pid_ = spawn_program(program, args, env, cwd, in[0], out[1], err[1]);
  // The parent must drop its copies of the write ends: while one is open the pipe never reaches
  // its end, and drain() would never return.
  close(out[1]);
  close(err[1]);
  if (with_input) close(in[0]);
  in_fd_ = in[1];
  reader_ = std::thread([this, o = out[0], e = err[0]] { drain(o, e); });
}

bool LiveProgram::write_input(std::string_view text) {
  // write() may take only part of the text, so the loop goes on with the rest.
  while (!text.empty()) {
    const ssize_t n = write(in_fd_, text.data(), text.size());
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LiveProgram::close_input() {
  if (in_fd_ >= 0) close(in_fd_);
  // Resetting to -1 makes a second call harmless, which the destructor relies on.
  in_fd_ = -1;
}

LiveProgram::~LiveProgram() {
  close_input();
  // Once reaped, the process number may belong to another process, so it must not be signalled
  // again.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Joined after the kill, since drain() runs until both pipes have ended.
  if (reader_.joinable()) reader_.join();
}

void LiveProgram::drain(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out_, &err_};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // poll() skips negative descriptors. A hang-up also sets revents, so the read below gets to
      // see the end of the pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        // The lock covers only the append, so err() and out() never wait for a blocking read.
        std::lock_guard lock(mu_);
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

bool LiveProgram::wait_for_err(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // err() returns a copy, so the search runs without holding the lock.
    if (err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string LiveProgram::err() {
  std::lock_guard lock(mu_);
  return err_;
}

std::string LiveProgram::out() {
  std::lock_guard lock(mu_);
  return out_;
}

void LiveProgram::signal(int signo) {
  if (pid_ > 0 && !reaped_) kill(pid_, signo);
}

std::optional<int> LiveProgram::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // WNOHANG returns 0 while the child still runs, which leads to another 10 ms sleep.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
  return std::nullopt;
}

std::optional<int> banner_port(const std::string& err) {
  static const std::regex kPort(R"(web UI(?: \(HTTPS\))?: https?://[^ ]*:(\d+)/)");
  std::smatch m;
  if (!std::regex_search(err, m, kPort)) return std::nullopt;
  return std::stoi(m[1].str());
}

}  // namespace corvane::e2e

namespace corvane::e2e {

std::string kept_user_token(const std::string& home) {
  std::ifstream in(home + "/data/corvane/web-access-token");
  std::string token;
  // A missing file leaves the token empty.
  std::getline(in, token);
  return token;
}

std::vector<std::string> user_token_cookie(const std::string& home) {
  const std::string token = kept_user_token(home);
  if (token.empty()) return {};
  return {"-H", "Cookie: corvane_token=" + token};
}

std::string openssl_fingerprint(const std::string& file) {
  const Ran printed = run_program("/usr/bin/openssl", {"x509", "-in", file, "-noout", "-fingerprint", "-sha256"},
                                  {{"PATH", "/usr/bin:/bin"}}, "/", std::chrono::seconds(20));
  // Skipping to '=' keeps the hex letters of the label out of the digest.
  const auto eq = printed.out.find('=');
  if (printed.status != 0 || eq == std::string::npos) return "";
  std::string hex;
  for (char c : printed.out.substr(eq + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return "sha256:" + hex;
}

std::string make_test_certs(const std::string& dir, const std::string& ca, const std::string& name) {
  const auto at = [&](const std::string& f) { return dir + "/" + f; };
  const auto openssl = [&](const std::vector<std::string>& args) {
    const Ran r = run_program("/usr/bin/openssl", args, {}, dir);
    return r.status == 0 ? std::string() : "openssl " + args.front() + ": " + r.err;
  };
  std::string failed =
      openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
               at(ca + ".key"), "-out", at(ca + ".crt"), "-days", "2", "-subj", "/CN=" + ca, "-addext",
               "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  if (!failed.empty() || name.empty()) return failed;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(at("leaf.ext")) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  failed = openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                    at(name + ".key"), "-out", at(name + ".csr"), "-subj", "/CN=127.0.0.1"});
  if (!failed.empty()) return failed;
  return openssl({"x509", "-req", "-in", at(name + ".csr"), "-CA", at(ca + ".crt"), "-CAkey", at(ca + ".key"),
                  "-CAcreateserial", "-out", at(name + ".crt"), "-days", "2", "-extfile", at("leaf.ext")});
}

}  // namespace corvane::e2e
