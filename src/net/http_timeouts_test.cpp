// Time-outs, cancellation and back-pressure of HttpClient against loopback
// servers. Waits are a few hundred milliseconds; every expectation is about
// what happened, never about how long it took.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/net_test_support.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "testing/http_test_server.h"

namespace corvane::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::describe;
using test::ReceivedRequest;
using test::Reply;

// A listening TCP socket on 127.0.0.1, on a port of the kernel's choice.
// `receive_buffer` (bytes; 0: the default) is inherited by accepted sockets.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    addr_.sin_family = AF_INET;
    addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr_;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr_), len) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener() { ::close(fd_); }

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const sockaddr_in& address() const { return addr_; }
  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(ntohs(addr_.sin_port)) + std::string(path);
  }

 private:
  int fd_ = -1;
  sockaddr_in addr_{};
};

// A loopback listener whose accept queue is full and is never drained: the
// kernel drops further connection attempts, so a connect hangs.
class FullBacklog {
 public:
  FullBacklog() {
    for (int i = 0; i < 4; ++i) {
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)::connect(s, reinterpret_cast<const sockaddr*>(&listener_.address()), sizeof(sockaddr_in));
      fillers_.push_back(s);
    }
    pollfd first{fillers_.front(), POLLOUT, 0};
    if (::poll(&first, 1, 5000) != 1) ADD_FAILURE() << "the first filler did not connect";
  }
  ~FullBacklog() {
    for (int s : fillers_) ::close(s);
  }
  [[nodiscard]] std::string url() const { return listener_.url("/"); }

 private:
  LoopbackListener listener_{0};
  std::vector<int> fillers_;
};

// A loopback server for one request that reads the body in small pieces
// with pauses for `slow_for`, then takes the rest at once and answers with
// the number of body bytes it received. Its receive buffer is small, so the
// client's upload really waits on it. Every wait is bounded: it gives up
// after 30 s.
class SlowReader {
 public:
  explicit SlowReader(std::chrono::milliseconds slow_for) : thread_([this, slow_for] { serve(slow_for); }) {}
  ~SlowReader() { thread_.join(); }
  [[nodiscard]] std::string url() const { return listener_.url("/upload"); }

 private:
  using Clock = std::chrono::steady_clock;

  void serve(std::chrono::milliseconds slow_for) {
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    pollfd listening{listener_.fd(), POLLIN, 0};
    if (::poll(&listening, 1, 30'000) != 1) return;
    const int s = ::accept(listener_.fd(), nullptr, nullptr);
    if (s < 0) return;
    std::string head;
    std::size_t body = 0;
    std::size_t length = 0;
    bool have_head = false;
    const auto slow_until = Clock::now() + slow_for;
    std::vector<char> buf(1 << 20);
    while (!have_head || body < length) {
      const bool slow = Clock::now() < slow_until;
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pollfd p{s, POLLIN, 0};
      if (Clock::now() > give_up || ::poll(&p, 1, 1000) < 0) break;
      if (p.revents == 0) continue;
      const ssize_t n = ::recv(s, buf.data(), slow ? 16 * 1024 : buf.size(), 0);
      if (n <= 0) break;
      std::size_t taken = static_cast<std::size_t>(n);
      if (!have_head) {
        head.append(buf.data(), taken);
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        have_head = true;
        const auto at = head.find("Content-Length: ");
        if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
        taken = head.size() - (end + 4);
      }
      body += taken;
    }
    const std::string answer = std::to_string(body);
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                              "\r\nConnection: close\r\n\r\n" + answer;
    (void)::send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(s);
  }

  LoopbackListener listener_{1, 16 * 1024};
  std::thread thread_;  // after listener_: it starts when the socket is ready
};

class NetHttpTimeouts : public test::NetTest {
 protected:
  test::HttpTestServer server_;
};

TEST_F(NetHttpTimeouts, ConnectTimesOutOnAServerThatNeverAccepts) {
  FullBacklog backlog;
  auto r = send(ClientBuilder().connect_timeout(200ms).build(), Request::get(backlog.url()));
  ASSERT_FALSE(r) << describe(r);
  EXPECT_EQ(r.error().code, Error::Code::ConnectTimeout) << r.error().to_string();
}

TEST_F(NetHttpTimeouts, RefusedConnectionIsAConnectError) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(s);  // bound once, nobody listens there now
  auto r =
      send(ClientBuilder().build(), Request::get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"));
  ASSERT_FALSE(r) << describe(r);
  EXPECT_EQ(r.error().code, Error::Code::Connect) << r.error().to_string();
  EXPECT_NE(r.error().context.find("GET http://127.0.0.1:"), std::string::npos) << r.error().context;
}

Reply pieces(std::vector<test::ReplyPiece> parts, bool finish = true) {
  Reply r;
  r.pieces = std::move(parts);
  r.finish = finish;
  return r;
}

TEST_F(NetHttpTimeouts, ReadTimeoutRestartsWithEveryPiece) {
  std::vector<test::ReplyPiece> drip;
  for (int i = 0; i < 10; ++i) drip.push_back({100ms, std::string(1, static_cast<char>('0' + i))});
  server_.route("/drip", [&](const ReceivedRequest&) { return pieces(drip); });  // 1 s in all
  server_.route("/gap", [](const ReceivedRequest&) { return pieces({{0ms, "ab"}, {5s, "c"}}); });
  server_.route("/stuck", [](const ReceivedRequest&) { return pieces({{0ms, "ab"}}, false); });
  server_.route("/silent", [](const ReceivedRequest&) { return Reply::silence(); });
  struct Case {
    std::string path;
    std::optional<std::string> body;  // nullopt: ReadTimeout
  };
  const Case cases[] = {
      {"/drip", "0123456789"},
      {"/gap", std::nullopt},
      {"/stuck", std::nullopt},
      {"/silent", std::nullopt},  // the wait for the head counts too
  };
  const auto client = ClientBuilder().read_timeout(600ms).build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = send(client, Request::get(server_.url(c.path)));
    if (c.body) {
      ASSERT_TRUE(r) << describe(r);
      EXPECT_EQ(r->body, *c.body);
    } else {
      ASSERT_FALSE(r) << describe(r);
      EXPECT_EQ(r.error().code, Error::Code::ReadTimeout) << r.error().to_string();
    }
  }
}

// The server takes the body far slower than the read time-out allows for a
// whole upload; data keeps flowing, so the wait for the answer starts only
// once the body is sent. The body outgrows what the sockets can buffer, so
// the client is still sending when the server speeds up.
TEST_F(NetHttpTimeouts, ReadTimeoutStartsOnceTheBodyIsSent) {
  SlowReader server(1500ms);
  const std::string body(32 << 20, 'u');
  auto r = send(ClientBuilder().read_timeout(500ms).build(), Request::post(server.url(), body));
  ASSERT_TRUE(r) << describe(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, std::to_string(body.size()));

  // Once the body is out, a server that never answers runs into it.
  server_.route("/silent", [](const ReceivedRequest&) { return Reply::silence(); });
  const auto client = ClientBuilder().read_timeout(500ms).time_limit(20s).build();
  for (const std::size_t size : {std::size_t{10}, std::size_t{4} << 20}) {
    SCOPED_TRACE(size);
    auto silent = send(client, Request::post(server_.url("/silent"), std::string(size, 'x')));
    ASSERT_FALSE(silent) << describe(silent);
    EXPECT_EQ(silent.error().code, Error::Code::ReadTimeout) << silent.error().to_string();
  }
}

TEST_F(NetHttpTimeouts, TimeLimitBoundsAResponseThatKeepsArriving) {
  std::vector<test::ReplyPiece> endless(100, {50ms, "x"});
  server_.route("/slow", [&](const ReceivedRequest&) { return pieces(endless); });
  const auto client = ClientBuilder().read_timeout(2s).time_limit(10s).build();
  auto r = send(client, Request::get(server_.url("/slow")).timeout(300ms));  // the request's own limit wins
  ASSERT_FALSE(r) << describe(r);
  EXPECT_EQ(r.error().code, Error::Code::TimedOut) << r.error().to_string();

  auto by_client = send(ClientBuilder().time_limit(300ms).build(), Request::get(server_.url("/slow")));
  ASSERT_FALSE(by_client) << describe(by_client);
  EXPECT_EQ(by_client.error().code, Error::Code::TimedOut);
}

TEST_F(NetHttpTimeouts, AbortingTheWaitingTaskClosesTheConnection) {
  server_.route("/silent", [](const ReceivedRequest&) { return Reply::silence(); });
  server_.route("/ok", [](const ReceivedRequest&) { return Reply::text("fine"); });
  const auto client = ClientBuilder().build();

  auto task = rt_.spawn(client.send(Request::get(server_.url("/silent"))));
  ASSERT_TRUE(server_.wait_requests(1));
  task.abort();
  auto joined = run(task.join());
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().code, runtime::JoinError::Code::Aborted);
  EXPECT_TRUE(server_.wait_closed(1));

  auto after = send(client, Request::get(server_.url("/ok")));  // the client is fine afterwards
  ASSERT_TRUE(after) << describe(after);
  EXPECT_EQ(after->body, "fine");
}

TEST_F(NetHttpTimeouts, ShuttingDownTheRuntimeEndsARequestInFlight) {
  server_.route("/silent", [](const ReceivedRequest&) { return Reply::silence(); });
  {
    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
    auto task = rt.spawn(ClientBuilder().build().send(Request::get(server_.url("/silent"))));
    ASSERT_TRUE(server_.wait_requests(1));
  }  // the task, its transfer and the client's connections go with the runtime
  EXPECT_TRUE(server_.wait_closed(1));
}

TEST_F(NetHttpTimeouts, DroppingAStreamMidBodyClosesTheConnection) {
  server_.route("/stuck", [](const ReceivedRequest&) { return pieces({{0ms, "first"}}, false); });
  const auto client = ClientBuilder().build();
  auto first = run([&]() -> asio::awaitable<std::string> {
    auto s = co_await client.stream(Request::get(server_.url("/stuck")));
    if (!s) co_return s.error().to_string();
    auto piece = co_await s->next_chunk();
    co_return piece&&* piece ? **piece : std::string("no piece");
  }());
  EXPECT_EQ(first, "first");
  EXPECT_TRUE(server_.wait_closed(1));
}

// A pattern in which a lost, repeated or reordered piece shows.
std::string numbered(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i / 7 + i / 4099) % 26);
  return s;
}

TEST_F(NetHttpTimeouts, ALaggingConsumerPausesTheTransferWithoutLosingData) {
  const std::string body = numbered(8 << 20);
  server_.route("/big", [&](const ReceivedRequest&) {
    Reply r;
    for (std::size_t at = 0; at < body.size(); at += 64 * 1024) r.pieces.push_back({0ms, body.substr(at, 64 * 1024)});
    return r;
  });
  // The read time-out is shorter than the consumer's pauses: it must not
  // count time the client spent waiting for its own consumer.
  const auto client = ClientBuilder().read_timeout(500ms).build();
  auto got = run([&]() -> asio::awaitable<std::string> {
    auto s = co_await client.stream(Request::get(server_.url("/big")));
    if (!s) co_return s.error().to_string();
    std::string all;
    for (int round = 0;; ++round) {
      if (round % 100 == 0) co_await runtime::sleep(round == 0 ? 1000ms : 50ms);  // pause after pause
      auto piece = co_await s->next_chunk();
      if (!piece) co_return piece.error().to_string();
      if (!*piece) co_return all;
      all += **piece;
    }
  }());
  EXPECT_EQ(got.size(), body.size()) << got.substr(0, 200);
  EXPECT_TRUE(got == body);
}

}  // namespace
}  // namespace corvane::net
