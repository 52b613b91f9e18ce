#include "http_probe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace corvane::desktop {
namespace {

using namespace std::chrono_literals;

// Answers one connection with `reply` (after reading the request head),
// or holds it open saying nothing when `reply` is empty.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, reply = std::move(reply)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string got;
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      request_ = got;
      if (!reply.empty()) {
        (void)!::write(c, reply.data(), reply.size());
      } else {
        while (::read(c, buf, sizeof buf) > 0) {
        }
      }
      ::close(c);
    });
  }
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::string request_;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(HttpProbe, AnswersTable) {
  struct Case {
    const char* reply;
    std::optional<int> status;  // none: unreachable
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", 401},
      {"HTTP/1.0 404\r\n\r\n", 404},
      {"SSH-2.0-OpenSSH_9.2\r\n", std::nullopt},
      {"HTTP/1.1 20 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.1 2000 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK", std::nullopt},  // closed before the line ends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    OneShotServer server(c.reply);
    const Probe p = http_probe(server.url("/commands?token=t"), std::nullopt, 2s);
    EXPECT_EQ(p.kind == Probe::Kind::Status ? std::optional<int>(p.status) : std::nullopt, c.status);
  }
}

TEST(HttpProbe, SendsAPlainGetAndGivesUpOnSilence) {
  {
    OneShotServer server("HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(http_probe(server.url("/commands?token=a%2Fb"), std::nullopt, 2s).status, 200);
    EXPECT_TRUE(server.request_.starts_with("GET /commands?token=a%2Fb HTTP/1.1\r\n")) << server.request_;
  }
  OneShotServer silent("");
  EXPECT_EQ(http_probe(silent.url("/"), std::nullopt, 200ms).kind, Probe::Kind::Unreachable);
  EXPECT_EQ(http_probe("http://localhost:1/", std::nullopt, 200ms).kind, Probe::Kind::Unreachable)
      << "names are not looked up";
  EXPECT_EQ(http_probe("ftp://127.0.0.1/", std::nullopt, 200ms).kind, Probe::Kind::Unreachable);
}

}  // namespace
}  // namespace corvane::desktop
