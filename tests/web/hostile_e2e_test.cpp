// The built `corvane` web server against clients that do not play along:
// requests refused from their head while their body is still unsent,
// many such connections at once, bodies that never come past the cap of
// body readers, large uploads and downloads streamed
// through files, broken request heads. Memory is read from the server's
// /proc entry; the bounds are loose on purpose (a few MiB against the
// tens of MiB per connection a body held in memory costs).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../boot/fresh_home.h"
#include "../boot/run_program.h"
#include "live_program.h"
#include "testing/config_texts.h"
#include "testing/temp_dir.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kConvo = "6f1c9a2e-3b4d-4e5f-8a6b-7c8d9e0f1a2b";
const std::string kToken = "s3cret-token";
constexpr std::uint64_t kMiB = 1u << 20;

// One raw connection: what a hostile client sends is byte for byte ours.
class Raw {
 public:
  explicit Raw(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything until the server closes or `limit` passes with nothing new.
  std::string read_all(std::chrono::milliseconds limit = 10s) {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) break;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Up to the end of an answer's head (or until the server closes).
  std::string read_head(std::chrono::milliseconds limit = 10s) {
    std::string out;
    char c = 0;
    while (!out.ends_with("\r\n\r\n")) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0 || ::recv(fd_, &c, 1, 0) != 1) break;
      out += c;
    }
    return out;
  }
  [[nodiscard]] bool connected() const { return connected_; }
  // The server has closed its side (what it sent before is left unread).
  [[nodiscard]] bool closed_by_server() const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c = 0;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// "VmRSS" or "VmHWM" of a process, in KiB.
long proc_kib(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

class Hostile : public testing::Test {
 protected:
  // `configured`: the server gets kToken; else it makes the user's own.
  void start(std::string_view extra_config = {}, bool configured = true,
             const std::map<std::string, std::string>& extra_env = {}) {
    env_ = fresh_home_env(home_.path());
    env_["CORVANE_NO_OPEN"] = "1";
    if (configured) env_["CORVANE_WEB_TOKEN"] = kToken;
    for (const auto& [k, v] : extra_env) env_[k] = v;
    if (extra_env.contains("DISPLAY")) env_.erase("CORVANE_NO_OPEN");
    const auto file = home_ / "config" / "corvane" / "config.yaml";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << test::kOneProfileConfig << extra_config;
    std::vector<std::string> args = launcher_;
    const std::string program = args.empty() ? CORVANE_BIN : args.front();
    if (!args.empty()) {
      args.erase(args.begin());
      args.push_back(CORVANE_BIN);
    }
    args.insert(args.end(), {"--bind", "127.0.0.1:0"});
    program_ = std::make_unique<LiveProgram>(program, args, env_, (home_ / "work").string());
    ASSERT_TRUE(program_->wait_for_err("(Ctrl+C to quit)")) << program_->err();
    port_ = banner_port(program_->err()).value_or(0);
    ASSERT_NE(port_, 0) << program_->err();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return "http://" + host() + std::string(path); }
  Ran curl(std::vector<std::string> args, std::chrono::seconds limit = 120s) {
    args.insert(args.begin(), {"-s", "-S", "-H", "Cookie: corvane_token=" + token_});
    return run_program("/usr/bin/curl", args, env_, home_.path().string(), limit);
  }
  // A file of `size` bytes that differ from place to place.
  fs::path make_file(const std::string& name, std::uint64_t size) {
    const fs::path p = home_ / name;
    std::ofstream out(p, std::ios::binary);
    std::string block(kMiB, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 3);
    for (std::uint64_t left = size; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    return p;
  }
  std::string upload_head(std::string_view host_header, std::string_view extra) const {
    return "POST /api/uploads?convo=" + kConvo + "&name=big.bin HTTP/1.1\r\nHost: " + std::string(host_header) +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(50 * kMiB) + "\r\n" +
           std::string(extra) + "\r\n";
  }
  struct HeadCase {
    std::string name, head, status;
  };
  // Each head on a connection of its own, no body byte after it: answered
  // at once with that status, and the connection closed.
  void expect_answers(const std::vector<HeadCase>& cases) {
    for (const auto& c : cases) {
      Raw raw(port_);
      ASSERT_TRUE(raw.connected());
      ASSERT_TRUE(raw.send(c.head));
      const std::string answer = raw.read_head();
      EXPECT_TRUE(answer.starts_with(c.status)) << c.name << ": " << answer;
      EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name << ": " << answer;
    }
  }
  static std::string cookie_line() { return "Cookie: corvane_token=" + kToken + "\r\n"; }

  // The id of a stored upload from its JSON answer; empty when none.
  static std::string upload_id(const std::string& json) {
    return json.starts_with("{\"id\":\"") ? json.substr(7, 36) : std::string();
  }

  test::TempDir home_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<LiveProgram> program_;
  int port_ = 0;
  std::string token_ = kToken;  // what curl() sends
  // A program and its arguments that run corvane (prlimit, for one).
  std::vector<std::string> launcher_;
};

// Not one body byte follows these heads: an answer means the head decided.
TEST_F(Hostile, RequestsRefusedFromTheHeadAreAnsweredBeforeTheirBody) {
  start();
  const std::string cookie = cookie_line();
  expect_answers({
      {"no token", upload_head(host(), ""), "HTTP/1.1 401"},
      {"wrong token", upload_head(host(), "Cookie: corvane_token=guess\r\n"), "HTTP/1.1 401"},
      {"foreign Origin", upload_head(host(), cookie + "Origin: http://evil.example\r\n"), "HTTP/1.1 403"},
      {"rebinding Host", upload_head("evil.example:" + std::to_string(port_), cookie), "HTTP/1.1 403"},
      {"no route takes a body here",
       "POST /commands HTTP/1.1\r\nHost: " + host() + "\r\n" + cookie + "Content-Length: 52428800\r\n\r\n",
       "HTTP/1.1 405"},
      {"settings body over its cap",
       "PUT /api/config HTTP/1.1\r\nHost: " + host() + "\r\n" + cookie +
           "Content-Type: application/json\r\nContent-Length: 52428800\r\n\r\n",
       "HTTP/1.1 413"},
  });
  EXPECT_FALSE(fs::exists(home_ / "data" / "corvane" / "uploads" / kConvo));
}

TEST_F(Hostile, TwentyUnauthorisedBodiesCostTheServerAlmostNothing) {
  start();
  const long before = proc_kib(program_->pid(), "VmRSS");
  std::vector<std::unique_ptr<Raw>> conns;
  const std::string chunk(kMiB, 'x');
  for (int i = 0; i < 20; ++i) {
    conns.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(conns.back()->send(upload_head(host(), "")));
  }
  for (auto& c : conns) EXPECT_TRUE(c->read_head().starts_with("HTTP/1.1 401")) << "each was refused at once";
  // Every one still pushes body bytes, which the server must not keep.
  for (int round = 0; round < 4; ++round) {
    for (auto& c : conns) (void)c->send(chunk);
  }
  const long during = proc_kib(program_->pid(), "VmRSS");
  ASSERT_GT(before, 0);
  // Held in memory these would be 20 × 50 MiB; thrown away, a few MiB.
  EXPECT_LT(during - before, 16 * 1024) << "RSS grew from " << before << " KiB to " << during << " KiB";
}

// Bodies that never come hold their connections, but only so many: past
// the cap a request with a body is turned away at once.
TEST_F(Hostile, OnlySoManyConnectionsReadABodyAtOnce) {
  start();
  const std::string head = "PUT /api/config HTTP/1.1\r\nHost: " + host() + "\r\n" + cookie_line() +
                           "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  std::vector<std::unique_ptr<Raw>> waiting;
  for (int i = 0; i < 32; ++i) {
    waiting.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(waiting.back()->send(head));
  }
  // Each of these is reading its body by now: none has an answer.
  std::this_thread::sleep_for(300ms);
  for (auto& w : waiting) EXPECT_EQ(w->read_head(1ms), "");
  expect_answers({{"one past the cap", head, "HTTP/1.1 503"}});
  // One gives up: its place is free again.
  waiting.pop_back();
  std::this_thread::sleep_for(200ms);
  Raw next(port_);
  ASSERT_TRUE(next.send(head + std::string(100, ' ')));
  EXPECT_FALSE(next.read_head().starts_with("HTTP/1.1 503"));
}

TEST_F(Hostile, BrokenHeadsGetAnAnswer) {
  start();
  const std::string cookie = cookie_line();
  expect_answers({
      {"unknown transfer coding",
       "POST /api/config HTTP/1.1\r\nHost: " + host() + "\r\n" + cookie + "Transfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501"},
      {"coding before chunked",
       "POST /api/config HTTP/1.1\r\nHost: " + host() + "\r\n" + cookie + "Transfer-Encoding: gzip, chunked\r\n\r\n",
       "HTTP/1.1 501"},
      {"malformed", "GET / HTTP/1.1\r\nHost " + host() + "\r\n\r\n", "HTTP/1.1 400"},
      {"length and chunked",
       "POST /api/config HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 3\r\n" +
           "Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400"},
      {"oversized head", "GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n",
       "HTTP/1.1 431"},
  });
  // HEAD on the notification stream: the headers, then nothing, and the
  // request sent after it on the same connection is answered too.
  Raw raw(port_);
  ASSERT_TRUE(raw.send("HEAD /api/notify/stream HTTP/1.1\r\nHost: " + host() + "\r\n" + cookie + "\r\n" +
                       "GET /commands HTTP/1.1\r\nHost: " + host() + "\r\n" + cookie + "Connection: close\r\n\r\n"));
  const std::string answer = raw.read_all(3s);
  const auto head_end = answer.find("\r\n\r\n");
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  ASSERT_NE(head_end, std::string::npos) << answer;
  const std::string head = answer.substr(0, head_end + 4);
  EXPECT_NE(head.find("text/event-stream"), std::string::npos) << head;
  const std::string next = answer.substr(head_end + 4);
  EXPECT_TRUE(next.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_NE(next.find("application/json"), std::string::npos) << next;
}

// Connections that never finish their head, more of them than the server
// may open descriptors (and new ones as soon as old ones close): those
// that waited longest are closed, and a request with the token is still
// answered.
TEST_F(Hostile, UnfinishedHeadsCannotStarveTheServer) {
  constexpr int kLimit = 256;
  launcher_ = {"/usr/bin/prlimit", "--nofile=" + std::to_string(kLimit) + ":" + std::to_string(kLimit)};
  start();
  const std::string partial = "GET /commands HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: ";
  std::vector<std::unique_ptr<Raw>> slow;
  const auto open_slow = [&](int n) {
    for (int i = 0; i < n; ++i) {
      slow.push_back(std::make_unique<Raw>(port_));
      ASSERT_TRUE(slow.back()->connected());
      ASSERT_TRUE(slow.back()->send(partial));
    }
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    open_slow(kLimit + 100);
    // A byte now and then: each one is still only part of a head.
    for (auto& s : slow) (void)s->send("x");
    const auto answer = curl({"--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}", url("/commands")}, 20s);
    EXPECT_EQ(answer.out, "200") << answer.err;
    std::size_t open = 0;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(program_->pid()) + "/fd")) {
      (void)entry;
      ++open;
    }
    // The heads are held to a quarter of the limit.
    EXPECT_LT(open, static_cast<std::size_t>(kLimit / 2)) << "descriptors open";
    // All but the newest were closed, and give way to the next round (the
    // closes land a moment after the answer; a loaded machine needs seconds).
    const auto closed = [](const std::unique_ptr<Raw>& s) { return s->closed_by_server(); };
    for (int i = 0; i < 500 && std::ranges::count_if(slow, closed) < static_cast<long>(slow.size()) - 64; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    std::erase_if(slow, closed);
    EXPECT_LE(slow.size(), 64u);
  }
}

TEST_F(Hostile, LargeUploadsAndDownloadsStreamThroughFiles) {
  start("general:\n  uploads: {max_file_mb: 256}\n");
  const fs::path big = make_file("big.bin", 200 * kMiB);
  const auto posted = curl({"-X", "POST", "-H", "Content-Type: application/octet-stream", "-T", big.string(),
                            url("/api/uploads?convo=" + kConvo + "&name=big.bin")});
  const std::string id = upload_id(posted.out);
  ASSERT_FALSE(id.empty()) << posted.out << posted.err;
  EXPECT_NE(posted.out.find("\"size\":209715200"), std::string::npos) << posted.out;
  const fs::path back = home_ / "back.bin";
  const auto got = curl({"-o", back.string(), "-w", "%{http_code}", url("/api/uploads/" + kConvo + "/" + id)});
  EXPECT_EQ(got.out, "200") << got.err;
  EXPECT_EQ(fs::file_size(back), 200 * kMiB);
  EXPECT_EQ(run_program("/usr/bin/cmp", {big.string(), back.string()}, env_, "/", 60s).status, 0);
  // Neither transfer was held whole: the peak stays far below 200 MiB.
  const long peak = proc_kib(program_->pid(), "VmHWM");
  EXPECT_LT(peak, 64 * 1024) << "peak RSS " << peak << " KiB";
}

TEST_F(Hostile, EightParallelUploadsStaySmall) {
  start();
  const fs::path file = make_file("fifty.bin", 50 * kMiB - 1);
  std::vector<std::future<Ran>> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::async(std::launch::async, [&, i] {
      return curl({"-X", "POST", "-H", "Content-Type: application/octet-stream", "-T", file.string(),
                   url("/api/uploads?convo=" + kConvo + "&name=f" + std::to_string(i) + ".bin")});
    }));
  }
  for (auto& r : runs) {
    const Ran ran = r.get();
    EXPECT_FALSE(upload_id(ran.out).empty()) << ran.out << ran.err;
  }
  // Whole bodies in memory were 8 × 50 MiB.
  const long peak = proc_kib(program_->pid(), "VmHWM");
  EXPECT_LT(peak, 64 * 1024) << "peak RSS " << peak << " KiB";
}

// No token configured: the user's own, kept privately and reused, guards
// the server against the machine's other users; the browser is opened on a
// private page, so the token is in no command line.
TEST_F(Hostile, WithoutAConfiguredTokenTheUsersOwnGuardsTheServer) {
  const fs::path bin = home_ / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << (home_ / "opened.txt").string()
                                  << ".part && mv " << (home_ / "opened.txt").string() << ".part "
                                  << (home_ / "opened.txt").string() << "\n";
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  start({}, false, {{"DISPLAY", ":0"}, {"PATH", bin.string() + ":/usr/bin:/bin"}});
  const fs::path file = home_ / "data" / "corvane" / "web-access-token";
  token_ = kept_user_token(home_.path().string());
  ASSERT_EQ(token_.size(), 43u);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const auto status = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", "-o", "/dev/null", "-w", "%{http_code}"});
    return run_program("/usr/bin/curl", args, env_, home_.path().string(), 20s).out;
  };
  EXPECT_EQ(status({url("/api/config?scope=global")}), "401");
  EXPECT_EQ(status({url("/api/config?scope=global&token=" + token_)}), "200");
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url("/")}).out, "200");

  // The opener got a file, never the address with the token.
  const fs::path opened = home_ / "opened.txt";
  for (int i = 0; i < 200 && !fs::exists(opened); ++i) std::this_thread::sleep_for(25ms);
  std::ifstream in(opened);
  std::string argument;
  std::getline(in, argument);
  EXPECT_EQ(argument, (home_ / "data" / "corvane" / "web-open.html").string());
  std::ifstream page(argument);
  const std::string text{std::istreambuf_iterator<char>(page), {}};
  // It carries a sign-in value good once, never the token: a browser's
  // history keeps the address it opens.
  EXPECT_EQ(text.find(token_), std::string::npos) << text;
  const auto at = text.find(url("/?once="));
  ASSERT_NE(at, std::string::npos) << text;
  const std::string link = text.substr(at, text.find('"', at) - at);
  const auto cookie_of = [&](const std::string& target) {
    // Without the cookie, as a fresh browser comes.
    const std::string out = run_program("/usr/bin/curl", {"-s", "-i", target}, env_, home_.path().string(), 20s).out;
    const auto set = out.find("Set-Cookie: corvane_token=");
    return set == std::string::npos ? std::string() : out.substr(set, out.find("\r\n", set) - set);
  };
  EXPECT_NE(cookie_of(link), "") << link;
  EXPECT_EQ(cookie_of(link), "") << "a sign-in link works once";
  EXPECT_EQ(fs::status(argument).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Another user of the machine: no token, no way to read the kept one.
  const bool runuser = ::geteuid() == 0 && fs::exists("/usr/sbin/runuser");
  if (runuser) {
    const auto as_nobody = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"-u", "nobody", "--"});
      return run_program("/usr/sbin/runuser", args, env_, "/", 20s);
    };
    EXPECT_EQ(
        as_nobody({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url("/api/config?scope=global")})
            .out,
        "401");
    EXPECT_EQ(as_nobody({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url("/ws")}).out, "401");
    EXPECT_NE(as_nobody({"/bin/cat", file.string()}).status, 0) << "the kept token is private";
  }

  // The next start keeps the same token.
  program_.reset();
  start({}, false);
  EXPECT_EQ(kept_user_token(home_.path().string()), token_);
  EXPECT_EQ(status({url("/api/config?scope=global&token=" + token_)}), "200");
  if (!runuser) GTEST_SKIP() << "the other-user part needs root and runuser to act as nobody";
}

// A phone on a slow link: 200 MiB each way at 400 kB/s takes about nine
// minutes per direction, far past any whole-transfer deadline. Only run
// when CORVANE_SLOW_TESTS is set.
TEST_F(Hostile, SlowTransfersFinish) {
  if (!std::getenv("CORVANE_SLOW_TESTS")) GTEST_SKIP() << "takes about 18 minutes; set CORVANE_SLOW_TESTS=1";
  start("general:\n  uploads: {max_file_mb: 256}\n");
  const fs::path big = make_file("big.bin", 200 * kMiB);
  const auto posted = curl({"--limit-rate", "400k", "-X", "POST", "-H", "Content-Type: application/octet-stream", "-T",
                            big.string(), url("/api/uploads?convo=" + kConvo + "&name=big.bin")},
                           1500s);
  const std::string id = upload_id(posted.out);
  ASSERT_FALSE(id.empty()) << posted.out << posted.err;
  const fs::path back = home_ / "back.bin";
  const auto got = curl(
      {"--limit-rate", "400k", "-o", back.string(), "-w", "%{http_code}", url("/api/uploads/" + kConvo + "/" + id)},
      1500s);
  EXPECT_EQ(got.out, "200") << got.err;
  EXPECT_EQ(fs::file_size(back), 200 * kMiB);
}

}  // namespace
}  // namespace corvane::e2e
