// The HTTP client against the loopback test server: a small GET on a kept
// connection, and on a new connection each time (a new client per
// request), beside the same request written and its answer read by hand on
// a kept blocking socket, with no client at all, in the same run. The
// difference between the kept connection and the hand-written exchange is
// what the client itself costs per request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "net/http_client.h"
#include "runtime/runtime.h"
#include "testing/http_test_server.h"

namespace {

using namespace corvane;

constexpr std::size_t kBody = 512;

test::HttpTestServer& server() {
  static test::HttpTestServer* s = [] {
    auto* made = new test::HttpTestServer;  // lives to the end: its thread may still answer
    made->route("/small", [](const test::ReceivedRequest&) { return test::Reply::text(std::string(kBody, 'x')); });
    return made;
  }();
  return *s;
}

runtime::Runtime& rt() {
  static runtime::Runtime r(runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  return r;
}

void get(const net::HttpClient& client, const std::string& url) {
  auto r = rt().block_on(client.send(net::Request::get(url)));
  if (!r || !*r || (*r)->status != 200 || (*r)->body.size() != kBody) std::abort();
}

void BM_KeptConnection(benchmark::State& bench) {
  const auto client = net::ClientBuilder().build();
  const std::string url = server().url("/small");
  for (auto _ : bench) get(client, url);
}

void BM_NewConnection(benchmark::State& bench) {
  const std::string url = server().url("/small");
  for (auto _ : bench) get(net::ClientBuilder().build(), url);
}

void BM_ByHand(benchmark::State& bench) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(server().port());
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  const std::string request = "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
  std::string in;
  char buf[16384];
  for (auto _ : bench) {
    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
    in.clear();
    for (;;) {
      const auto end = in.find("\r\n\r\n");
      if (end != std::string::npos && in.size() >= end + 4 + kBody) break;
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) std::abort();
      in.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(s);
}

BENCHMARK(BM_KeptConnection)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_NewConnection)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_ByHand)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);

void print_summary(const bench::Results& results) {
  const auto time = [&](const char* name) {
    const auto it = results.find(std::string(name) + "/repeats:5/real_time");
    return it == results.end() ? 0.0 : it->second.time;
  };
  const double kept = time("BM_KeptConnection");
  const double fresh = time("BM_NewConnection");
  const double by_hand = time("BM_ByHand");
  std::printf("\none GET of %zu bytes from the loopback test server (fastest repetition):\n", kBody);
  std::printf("  kept connection   %8.1f us\n", kept);
  std::printf("  new connection    %8.1f us\n", fresh);
  std::printf("  by hand (baseline)%8.1f us\n", by_hand);
  std::printf("  the client's own cost per request: %.1f us; a new connection adds %.1f us\n", kept - by_hand,
              fresh - kept);
}

}  // namespace

int main(int argc, char** argv) { return corvane::bench::run(argc, argv, print_summary); }
