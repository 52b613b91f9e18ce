// The web mode from the outside: the time from the start of `corvane` to
// its first HTTP answer, beside starting and ending `corvane --version` in
// the same run; and its resident memory once it answers and after 50 turns
// from 10 sockets (the fake provider answering), beside the fake
// provider's own (a small Beast server) measured in the same run; and the
// time from Ctrl-C to its exit with a page and an MCP server attached,
// beside the same with nothing open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/boot/fresh_home.h"
#include "../tests/boot/run_program.h"
#include "../tests/web/live_program.h"
#include "bench_support.h"

namespace {

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every program of these runs shares this one home, made on the first call. The inner "work"
// directory is created with it because start_web uses it as the working directory of the server.
const fs::path& home() {
  static const fs::path h = [] {
    auto dir = bench::scratch_dir() / "home";
    fs::create_directories(dir / "work");
    return dir;
  }();
  return h;
}

// Returned by value, so stop_after can add its own variable to a copy without changing what the
// other programs get.
std::map<std::string, std::string> env() {
  auto e = e2e::fresh_home_env(home());
  e["CORVANE_NO_OPEN"] = "1";
  return e;
}

// Replaces the whole file, so each benchmark points at the provider it has just started. Call it
// after provider() has given the URL and before start_web(). The temporary stream closes at the
// end of its statement, so the text is written out before the function returns.
void write_config(const std::string& provider_url) {
  const auto file = home() / "config" / "corvane" / "config.yaml";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "providers:\n  - name: fake\n    type: openai\n    api_key: k\n    base_url: " << provider_url
                      << "/v1\n    models:\n      - {name: m, alias: fast}\n"
                         "profiles:\n  work:\n    agents:\n      main: {model: fast}\n";
}

// True once GET /commands on the port answers 200 (with the token the
// server keeps for the user).
bool answers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  // A refused connection, usual while the server is still coming up, leaves the result false and
  // the caller simply tries again.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req =
        "GET /commands HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: corvane_token=" + e2e::kept_user_token(home().string()) +
        "\r\nConnection: close\r\n\r\n";
    if (write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[32] = {};
      // "HTTP/1.1 200" has 12 characters, so a shorter first read counts as no answer, and so does
      // any other status. One byte of the zeroed buffer is kept back to end the string.
      ok = read(fd, buf, sizeof buf - 1) > 12 && std::string(buf).starts_with("HTTP/1.1 200");
    }
  }
  close(fd);
  return ok;
}

// Reads the resident size from the kernel's status file. For "VmRSS:    51200 kB" the label's 6
// characters are cut off, and stol skips the blanks and stops before the unit, giving 51200. A
// process that has ended gives 0, so ask before stopping it.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// A fake provider that answers every call with the same text.
std::unique_ptr<e2e::LiveProgram> provider(std::string* url) {
  // A JSON array of 400 equal replies, far more than the 50 turns of the load run; the comma is
  // left out before the first.
  std::string script = "[";
  for (int i = 0; i < 400; ++i) script += std::string(i ? "," : "") + R"({"text":"scripted reply"})";
  std::ofstream(home() / "script.json") << script << "]";
  // Port 0 lets the system pick a free port, which is why the URL has to be read back from the
  // program's output. The script file is already closed and complete here.
  auto p = std::make_unique<e2e::LiveProgram>(
      FAKE_PROVIDER_BIN, std::vector<std::string>{"--port", "0", "--script", (home() / "script.json").string()}, env(),
      home().string());
  // Waits at most 400 times 10 ms, about 4 seconds, for the line that names the address.
  for (int i = 0; i < 400 && p->out().find("listening on ") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  const std::string out = p->out();
  const auto at = out.find("http://");
  if (at == std::string::npos) std::abort();
  *url = out.substr(at, out.find('\n', at) - at);
  return p;
}

struct Started {
  std::unique_ptr<e2e::LiveProgram> program;
  int port = 0;
  double seconds = 0;
};

// corvane until its first answer.
Started start_web() {
  Started s;
  // The clock starts before the process is created, so the cost of launching it is part of the
  // result.
  const auto t0 = Clock::now();
  s.program =
      std::make_unique<e2e::LiveProgram>(bench::program(CORVANE_BIN), std::vector<std::string>{"--bind", "127.0.0.1:0"},
                                         env(), (home() / "work").string());
  // Yields instead of sleeping, so that no sleep interval is added to the time being measured.
  while (!e2e::banner_port(s.program->err())) {
    if (Clock::now() - t0 > 20s) std::abort();
    std::this_thread::yield();
  }
  s.port = *e2e::banner_port(s.program->err());
  while (!answers(s.port)) std::this_thread::yield();
  s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return s;
}

// Waits for the exit, up to 10 seconds, since the next start uses the same home. The time and the
// result are dropped here; stop_after measures and checks them.
void stop(e2e::LiveProgram& p) {
  p.signal(SIGINT);
  (void)p.wait(10s);
}

void BM_FirstAnswer(benchmark::State& state) {
  std::string url;
  auto fake = provider(&url);
  write_config(url);
  std::vector<double> ms, rss;
  for (auto _ : state) {
    auto s = start_web();
    // Only the time taken inside start_web is reported; reading the memory and stopping the
    // program stay outside it.
    state.SetIterationTime(s.seconds);
    ms.push_back(s.seconds * 1000.0);
    rss.push_back(static_cast<double>(rss_kib(s.program->pid())));
    stop(*s.program);
  }
  // The two lists are sorted apart, so equal positions no longer belong to the same run. With 10
  // runs the median taken below is index 5, the sixth smallest.
  std::sort(ms.begin(), ms.end());
  std::sort(rss.begin(), rss.end());
  state.counters["first_med_ms"] = ms[ms.size() / 2];
  state.counters["first_min_ms"] = ms.front();
  state.counters["first_max_ms"] = ms.back();
  state.counters["rss_kib"] = rss[rss.size() / 2];
  state.counters["rss_min_kib"] = rss.front();
  state.counters["rss_max_kib"] = rss.back();
  state.counters["provider_rss_kib"] = static_cast<double>(rss_kib(fake->pid()));
}

void BM_VersionRun(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto ran = e2e::run_program(bench::program(CORVANE_BIN), {"--version"}, env(), home().string());
    if (ran.status != 0) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}

// 10 sockets with 5 turns each, once.
void BM_AfterTurns(benchmark::State& state) {
  std::string url;
  auto fake = provider(&url);
  write_config(url);
  for (auto _ : state) {
    auto s = start_web();
    // Taken from the same process as the later reading, so the difference is the growth over the
    // turns.
    const long before = rss_kib(s.program->pid());
    const auto t0 = Clock::now();
    auto ran = e2e::run_program(
        "/usr/bin/node",
        {WEB_CLIENT_DIR "/scenarios.mjs", "load",
         "ws://127.0.0.1:" + std::to_string(s.port) + "/ws?token=" + e2e::kept_user_token(home().string())},
        env(), home().string(), 120s);
    // Anything but this exact output ends the whole run, because memory read after a partial load
    // would not stand for 50 turns.
    if (ran.out != "ok\n") {
      std::fprintf(stderr, "load: %s%s\n", ran.out.c_str(), ran.err.c_str());
      std::abort();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    state.counters["rss_start_kib"] = static_cast<double>(before);
    state.counters["rss_after_kib"] = static_cast<double>(rss_kib(s.program->pid()));
    stop(*s.program);
  }
}

// The base file must be written first, as that truncates it; the server list is then appended as a
// further top-level key.
void write_config_with_mcp(const std::string& provider_url) {
  write_config(provider_url);
  std::ofstream(home() / "config" / "corvane" / "config.yaml", std::ios::app)
      << "mcps:\n  - {name: everything, command: /usr/bin/node, args: [" MCP_NODE_MODULES_DIR
         "/@modelcontextprotocol/server-everything/dist/index.js, stdio]}\n";
}

// From Ctrl-C to the exit, the program started and answering; with
// `page`, a socket attached and the turn-end stream open (what a browser
// page keeps) and an MCP server of its own.
void stop_after(benchmark::State& state, bool page) {
  std::string url;
  auto fake = provider(&url);
  if (page) {
    write_config_with_mcp(url);
  } else {
    write_config(url);
  }
  const fs::path mark = home() / "attached";
  auto e = env();
  e["ATTACHED_MARK"] = mark.string();
  for (auto _ : state) {
    auto s = start_web();
    // Declared outside the branch so that both clients stay attached while the exit is timed.
    std::unique_ptr<e2e::LiveProgram> socket, stream;
    if (page) {
      // A mark left by the previous iteration would otherwise pass for this one's socket being
      // attached.
      fs::remove(mark);
      const std::string token = e2e::kept_user_token(home().string());
      const std::string base = "127.0.0.1:" + std::to_string(s.port);
      socket = std::make_unique<e2e::LiveProgram>(
          "/usr/bin/node",
          std::vector<std::string>{WEB_CLIENT_DIR "/scenarios.mjs", "hold", "ws://" + base + "/ws?token=" + token}, e,
          home().string());
      stream = std::make_unique<e2e::LiveProgram>(
          "/usr/bin/curl",
          std::vector<std::string>{"-sN", "--max-time", "30", "http://" + base + "/api/notify/stream?token=" + token},
          e, home().string());
      // Allows about 10 seconds (1000 times 10 ms) for the mark to appear.
      for (int i = 0; i < 1000 && !fs::exists(mark); ++i) std::this_thread::sleep_for(10ms);
      if (!fs::exists(mark)) std::abort();
      std::this_thread::sleep_for(300ms);  // the stream is open by now
    }
    const auto t0 = Clock::now();
    s.program->signal(SIGINT);
    // Only a stop that yields 0 within 20 seconds is timed; any other ends the run.
    if (s.program->wait(20s) != 0) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}

void BM_StopIdle(benchmark::State& state) { stop_after(state, false); }
void BM_StopWithPage(benchmark::State& state) { stop_after(state, true); }

// The iteration count and the manual timing become part of the reported name, such as
// "BM_VersionRun/iterations:10/manual_time". print_summary looks results up by these full names,
// so change both together.
BENCHMARK(BM_VersionRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FirstAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AfterTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StopIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StopWithPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void print_summary(const bench::Results& results) {
  // Gives null for a benchmark that did not run, as when a filter left it out; its line is then
  // dropped, or shown with 0.0 where it is only the comparison.
  auto get = [&](const std::string& name) -> const bench::Fastest* {
    auto it = results.find(name);
    return it == results.end() ? nullptr : &it->second;
  };
  const auto* version = get("BM_VersionRun/iterations:10/manual_time");
  const auto* first = get("BM_FirstAnswer/iterations:10/manual_time");
  const auto* turns = get("BM_AfterTurns/iterations:1/manual_time");
  std::printf("\nweb mode from the outside:\n");
  if (first) {
    std::printf(
        "  start to first answer      %8.1f ms   (median of 10; min %.1f, max %.1f; corvane --version start to exit: %.1f ms)\n",
        first->counter("first_med_ms"), first->counter("first_min_ms"), first->counter("first_max_ms"),
        version ? version->time : 0.0);
  }
  if (first) {
    // The counters are in KiB, so dividing by 1024 gives MiB: 51200 prints as 50.0.
    std::printf(
        "  resident after start       %8.1f MiB  (median; min %.1f, max %.1f; the fake provider, a small Beast server: %.1f MiB)\n",
        first->counter("rss_kib") / 1024.0, first->counter("rss_min_kib") / 1024.0,
        first->counter("rss_max_kib") / 1024.0, first->counter("provider_rss_kib") / 1024.0);
  }
  if (turns) {
    std::printf("  resident after 50 turns    %8.1f MiB  (from %.1f MiB before them; 10 sockets, %.0f ms)\n",
                turns->counter("rss_after_kib") / 1024.0, turns->counter("rss_start_kib") / 1024.0, turns->time);
  }
  const auto* idle = get("BM_StopIdle/iterations:5/manual_time");
  const auto* page = get("BM_StopWithPage/iterations:5/manual_time");
  if (page) {
    std::printf(
        "  Ctrl-C to exit, page open  %8.1f ms   (a socket, the event stream and an MCP server; nothing open: %.1f ms)\n",
        page->time, idle ? idle->time : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) { return corvane::bench::run(argc, argv, print_summary); }
