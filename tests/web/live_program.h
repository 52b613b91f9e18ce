// A built program running as a child for the length of a test: its
// outputs are collected on a thread of their own, the test waits for a
// text on standard error, talks to it, then interrupts it and waits for
// its exit. The child is killed if it is still running at destruction.
// With `with_input` its standard input is a pipe the test writes to
// (otherwise /dev/null).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::e2e {

class LiveProgram {
 public:
  LiveProgram(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::string& cwd, bool with_input = false);
  ~LiveProgram();
  LiveProgram(const LiveProgram&) = delete;
  LiveProgram& operator=(const LiveProgram&) = delete;

  // True once standard error holds `text`; false after `limit`.
  bool wait_for_err(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  [[nodiscard]] std::string err();
  [[nodiscard]] std::string out();
  // Writes all of `text` to its standard input; false when it cannot.
  bool write_input(std::string_view text);
  void close_input();
  void signal(int signo);
  [[nodiscard]] pid_t pid() const { return pid_; }
  // The exit status once it ended by itself within `limit` (-1 when
  // killed by a signal); none when it was still running (it is then killed).
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  void drain(int out_fd, int err_fd);
  pid_t pid_ = -1;
  int in_fd_ = -1;
  bool reaped_ = false;
  std::mutex mu_;  // guards out_ and err_
  std::string out_, err_;
  std::thread reader_;
};

// The port of "http://127.0.0.1:{port}/" in the web start-up line.
[[nodiscard]] std::optional<int> banner_port(const std::string& err);

// The access token a server started without one keeps for the user whose
// data folder is home/data; empty when there is none.
[[nodiscard]] std::string kept_user_token(const std::string& home);
// curl's arguments that send that token as the cookie; none without one.
[[nodiscard]] std::vector<std::string> user_token_cookie(const std::string& home);

// `openssl x509 -fingerprint -sha256` of the certificate in `file`, in the
// form a config pins: "AB:CD:..." becomes "sha256:abcd..."; empty when
// openssl fails.
[[nodiscard]] std::string openssl_fingerprint(const std::string& file);

// With the openssl program, in `dir`: a CA as `ca`.crt and .key and, when
// `name` is not empty, a certificate it signs for 127.0.0.1 as `name`.crt
// and .key. The text of the first failure, or empty.
[[nodiscard]] std::string make_test_certs(const std::string& dir, const std::string& ca, const std::string& name);

}  // namespace corvane::e2e
