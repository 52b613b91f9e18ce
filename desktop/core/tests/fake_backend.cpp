// A stand-in for the agent program, for the supervisor's harness. What it
// does comes from its environment:
//   --version          prints FAKE_VERSION (default "corvane 0.30.0"), exits FAKE_VERSION_CODE
//   service status     "Installed: true" while FAKE_STATE_DIR/installed exists
//   service uninstall  removes that file, or fails with FAKE_UNINSTALL_CODE
//   (no arguments)     the web session: prints its pid, waits FAKE_START_DELAY_MS, then
//                      exits FAKE_EXIT_CODE when set, else answers every request on
//                      127.0.0.1:FAKE_PORT with FAKE_HTTP_STATUS (default 200) until
//                      SIGINT, which FAKE_IGNORE_SIGINT=1 makes it only report.
//                      With FAKE_PAGE, a GET is answered with that file as HTML ("{{PID}}"
//                      replaced by the pid) and the body of a POST to /report is
//                      appended as one line to FAKE_REPORT. FAKE_NOTIFY answers
//                      /api/notify/stream: "404", or one event with that text as
//                      its data, and the stream ends.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

volatile sig_atomic_t interrupted = 0;
bool ignore_sigint = false;

void on_sigint(int) {
  if (ignore_sigint) {
    constexpr char kText[] = "SIGINT ignored\n";
    (void)!::write(1, kText, sizeof kText - 1);
    return;
  }
  interrupted = 1;
}

std::string env(const char* name, std::string fallback = "") {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

int session() {
  ignore_sigint = env("FAKE_IGNORE_SIGINT") == "1";
  struct sigaction sa {};
  sa.sa_handler = on_sigint;  // no SA_RESTART: accept() returns on the signal
  ::sigaction(SIGINT, &sa, nullptr);
  std::printf("pid %d\nopen http://127.0.0.1:%s/?token=not-for-the-log\n", ::getpid(), env("FAKE_PORT").c_str());
  std::fflush(stdout);
  const auto delay = std::chrono::milliseconds(std::atoi(env("FAKE_START_DELAY_MS", "0").c_str()));
  const auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until && !interrupted)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (interrupted) return 0;
  if (const std::string code = env("FAKE_EXIT_CODE"); !code.empty()) {
    std::fprintf(stderr, "failing on purpose\n");
    return std::atoi(code.c_str());
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(env("FAKE_PORT").c_str())));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    std::perror("bind");
    return 1;
  }
  const std::string empty =
      "HTTP/1.1 " + env("FAKE_HTTP_STATUS", "200") + " Fake\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  std::string page;
  if (const std::string file = env("FAKE_PAGE"); !file.empty()) {
    std::stringstream ss;
    ss << std::ifstream(file).rdbuf();
    page = ss.str();
    for (std::size_t at; (at = page.find("{{PID}}")) != std::string::npos;)
      page.replace(at, 7, std::to_string(::getpid()));
    for (std::size_t at; (at = page.find("{{PORT}}")) != std::string::npos;) page.replace(at, 8, env("FAKE_PORT"));
  }
  while (!interrupted) {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    char buf[4096];
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    std::string reply = empty;
    const std::size_t head_end = got.find("\r\n\r\n");
    if (!page.empty() && head_end != std::string::npos) {
      std::string body = got.substr(head_end + 4);
      if (const std::string notify = env("FAKE_NOTIFY"); !notify.empty() && got.starts_with("GET /api/notify/stream")) {
        reply = notify == "404" ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                : "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
                                  ": keep-alive\n\nevent: turn\r\ndata: " +
                                      notify + "\r\n\r\n";
      } else if (got.starts_with("POST /report")) {
        const std::size_t cl = got.find("Content-Length: ");
        const std::size_t want = cl == std::string::npos ? 0 : std::strtoul(got.c_str() + cl + 16, nullptr, 10);
        while (body.size() < want) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          body.append(buf, static_cast<std::size_t>(n));
        }
        std::ofstream(env("FAKE_REPORT"), std::ios::app) << body << "\n";
      } else if (got.starts_with("GET ")) {
        reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
      }
    }
    (void)!::write(c, reply.data(), reply.size());
    ::close(c);
  }
  std::printf("stopping\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view a1 = argc > 1 ? argv[1] : "", a2 = argc > 2 ? argv[2] : "";
  const std::filesystem::path installed = std::filesystem::path(env("FAKE_STATE_DIR", "/nonexistent")) / "installed";
  if (a1 == "--version") {
    std::printf("%s\n", env("FAKE_VERSION", "corvane 0.30.0").c_str());
    return std::atoi(env("FAKE_VERSION_CODE", "0").c_str());
  }
  if (a1 == "service" && a2 == "status") {
    std::printf("Service: corvane\nInstalled: %s\n", std::filesystem::exists(installed) ? "true" : "false");
    return 0;
  }
  if (a1 == "service" && a2 == "uninstall") {
    if (const int code = std::atoi(env("FAKE_UNINSTALL_CODE", "0").c_str()); code != 0) {
      std::fprintf(stderr, "cannot remove the unit\n");
      return code;
    }
    std::filesystem::remove(installed);
    return 0;
  }
  if (argc == 1) return session();
  std::fprintf(stderr, "unexpected arguments\n");
  return 2;
}
