// HttpClient against a loopback server that writes scripted bytes: the
// response forms HTTP/1.1 allows (interim heads, chunked, read until close,
// no body), broken ones, and keep-alive reuse with its retry rule.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/net_test_support.h"

namespace corvane::net {
namespace {

using test::describe;

// Serves one connection at a time on 127.0.0.1. Each request read (head,
// then a Content-Length body) takes the next step: its bytes are written,
// then the connection is closed if the step says so. An empty reply that
// closes hangs up without answering. An early step answers once the head is
// in and then reads nothing more until the server is destroyed. Every wait
// gives up after 10 s.
class ScriptedServer {
 public:
  struct Step {
    std::string reply;
    bool close = false;
    bool early = false;
  };

  explicit ScriptedServer(std::vector<Step> steps) : steps_(std::move(steps)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  [[nodiscard]] int connections() const { return connections_; }
  [[nodiscard]] int requests() const { return requests_; }

 private:
  bool wait(int fd) const {
    for (int i = 0; i < 100 && !stop_; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) return true;
    }
    return false;
  }

  void serve() {
    std::size_t next = 0;
    while (next < steps_.size() && wait(listener_)) {
      const int s = ::accept(listener_, nullptr, nullptr);
      if (s < 0) return;
      ++connections_;
      std::string in;
      bool open = true;
      while (open && next < steps_.size()) {
        // One request: the head, then its Content-Length body.
        std::size_t end = std::string::npos;
        std::size_t need = 0;
        for (;;) {
          end = in.find("\r\n\r\n");
          if (end != std::string::npos && steps_[next].early) {
            ++requests_;
            (void)::send(s, steps_[next].reply.data(), steps_[next].reply.size(), MSG_NOSIGNAL);
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return (void)::close(s);
          }
          if (end != std::string::npos) {
            const auto at = in.find("Content-Length: ");
            need = at != std::string::npos && at < end ? std::stoul(in.substr(at + 16)) : 0;
            if (in.size() >= end + 4 + need) break;
          }
          char buf[4096];
          if (!wait(s)) return (void)::close(s);
          const ssize_t n = ::recv(s, buf, sizeof buf, 0);
          if (n <= 0) break;
          in.append(buf, static_cast<std::size_t>(n));
        }
        if (end == std::string::npos || in.size() < end + 4 + need) break;  // the client left
        in.erase(0, end + 4 + need);
        ++requests_;
        const Step& step = steps_[next++];
        (void)::send(s, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
        open = !step.close;
      }
      ::close(s);
    }
  }

  std::vector<Step> steps_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::thread thread_;  // last: starts once the rest is ready
};

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class NetHttpWire : public test::NetTest {};

TEST_F(NetHttpWire, ReadsEveryResponseForm) {
  struct Case {
    std::string name;
    ScriptedServer::Step step;
    std::string method;
    std::string want;  // "status body", or the error's code name
  };
  const Case cases[] = {
      {"interim heads",
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kOk},
       "GET",
       "200 ok"},
      {"chunked",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n3;x=1\r\ncde\r\n0\r\nT: 1\r\n\r\n"},
       "GET",
       "200 abcde"},
      {"until close", {"HTTP/1.1 200 OK\r\n\r\nthe rest", true}, "GET", "200 the rest"},
      {"no content", {"HTTP/1.1 204 No Content\r\n\r\n"}, "GET", "204 "},
      {"not modified", {"HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n"}, "GET", "304 "},
      {"head", {"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"}, "HEAD", "200 "},
      {"cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true}, "GET", "Transport"},
      {"broken chunk", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true}, "GET", "Transport"},
      {"no answer", {"", true}, "GET", "Transport"},
      {"not http", {"SSH-2.0-OpenSSH\r\n\r\n", true}, "GET", "Transport"},
      {"huge head",
       {"HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'x') + "\r\n\r\n", true},
       "GET",
       "Transport"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.step});
    auto r =
        send(ClientBuilder().read_timeout(std::chrono::seconds(5)).build(), Request::make(c.method, server.url("/")));
    EXPECT_EQ(r ? std::to_string(r->status) + " " + r->body : std::string(code_name(r.error().code)), c.want)
        << describe(r);
  }
}

TEST_F(NetHttpWire, ReusesAConnectionTheServerKeepsOpen) {
  ScriptedServer server({{kOk}, {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nbye"}, {kOk}});
  const auto client = ClientBuilder().build();
  for (const char* want : {"ok", "bye", "ok"}) {
    auto r = send(client, Request::get(server.url("/")));
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->body, want);
  }
  EXPECT_EQ(server.connections(), 2);  // the second answer said close
}

TEST_F(NetHttpWire, ARequestOnAnIdleConnectionTheServerDroppedIsRetriedOnceIfIdempotent) {
  // The server reads the second request on the kept connection and hangs up
  // without a word, as one does whose idle limit ran out at that moment.
  const std::vector<ScriptedServer::Step> script = {{kOk}, {"", true}, {kOk}};
  {
    ScriptedServer server(script);
    const auto client = ClientBuilder().build();
    ASSERT_TRUE(send(client, Request::get(server.url("/"))));
    auto again = send(client, Request::make("PUT", server.url("/")).with_body("x"));
    ASSERT_TRUE(again) << describe(again);
    EXPECT_EQ(again->body, "ok");
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(server.connections(), 2);
  }
  {
    // A POST may have been acted on: it is not sent twice.
    ScriptedServer server(script);
    const auto client = ClientBuilder().build();
    ASSERT_TRUE(send(client, Request::get(server.url("/"))));
    auto again = send(client, Request::post(server.url("/"), "x"));
    ASSERT_FALSE(again) << describe(again);
    EXPECT_EQ(again.error().code, Error::Code::Transport);
    EXPECT_EQ(server.requests(), 2);
  }
}

TEST_F(NetHttpWire, AnAnswerBeforeTheWholeBodyEndsTheUpload) {
  // The body is far more than the sockets buffer, and the server reads none
  // of it: only an answer read while writing can end this.
  ScriptedServer server({{"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 8\r\n\r\ntoo much", false, true}});
  const auto client =
      ClientBuilder().read_timeout(std::chrono::seconds(5)).time_limit(std::chrono::seconds(20)).build();
  auto r = send(client, Request::post(server.url("/"), std::string(32 << 20, 'u')));
  ASSERT_TRUE(r) << describe(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->body, "too much");
}

}  // namespace
}  // namespace corvane::net
