// A short turn after resuming a large conversation, from the outside.
//
// `corvane --stdio` against the fake provider loads a stored conversation
// of 1, 10 or 50 MB ("/load <id>"): a chat of many small rows of every
// kind (summaries among them, so its model request is a third of the
// file), or, at 10 MB, a working session of tool rounds (calls and the
// files and outputs they brought, all of it sent to the model). Once it is
// idle and has stopped
// working, one short message is sent and its turn awaited (the reply row
// shown, idle, no more work). The child's processor time for the turn and
// its resident memory after it are read from /proc. Beside each, in the
// same run, the same turn in a fresh process on a new conversation (no
// load): the figures are the loaded turn's processor time as a multiple of
// the fresh turn's, the resident memory beyond the fresh process's (as a
// multiple of the conversation file's size too), and the state lines and
// bytes the turn wrote, and the size of the turn's model request as the
// fake provider got it, and of it the bytes the request's build copied
// (its log says; the rest went to the socket from the kept history as it
// lay). Medians of a few runs, each loaded run paired with
// a fresh one made just before or after it.
//
// Web mode: one `corvane` server with the fake provider program, holding
// the 10 MB conversation; 1 and then 10 WebSocket clients (web_clients.mjs,
// Node) attached to it, anchored as the browser client is once it holds
// the rows (attached with `since`), or taking whole states; one client
// sends a short message and all wait for the reply. The server's processor
// time for the turn, 10 clients beside 1.
//
// The output is read as it comes and never held whole: a state line of a
// 50 MB conversation is scanned for the few things looked for, which sit
// at its start and its end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/boot/fresh_home.h"
#include "../tests/web/live_program.h"
#include "bench_support.h"
#include "child_probe.h"
#include "fake_provider.h"
#include "run_program.h"
#include "stdio_home.h"
#include "storage/file_storage.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Pairs of runs per size; fewer of the slow largest.
constexpr int kStdioRuns = 5;
constexpr int kStdioRunsLargest = 3;
constexpr std::string_view kReply = "Bench reply: the short answer.";
constexpr std::string_view kShort = "Say hello, please.";

// What is kept of one output line: its first bytes and its last ones.
struct LineEnds {
  std::string head, tail;
  std::size_t size = 0;

  [[nodiscard]] bool is_state() const { return head.starts_with(R"({"type":"state")"); }
  // Idle: no turn, no command, nothing queued (these keys come after the
  // chat, in the line's last part).
  [[nodiscard]] bool idle() const {
    return tail.find(R"("is_running":false)") != std::string::npos &&
           tail.find(R"("command_running":false)") != std::string::npos &&
           tail.find(R"("pending_input_count":0)") != std::string::npos;
  }
  [[nodiscard]] bool ends_with_text(std::string_view text) const { return tail.find(text) != std::string::npos; }
};

// A live `corvane --stdio` on pipes; standard error goes to a file. The
// output is scanned line by line as it is read, keeping only each line's
// ends. Killed at destruction if it still runs.
class StdioChild {
 public:
  static constexpr std::size_t kHead = 256;
  static constexpr std::size_t kTail = 256 * 1024;

  StdioChild(const std::map<std::string, std::string>& env, const std::string& cwd, const fs::path& err) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = e2e::spawn_program(bench::program(CORVANE_BIN), {"--stdio"}, env, cwd, in[0], out[1], err_fd);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err_fd);
    in_ = in[1];
    out_ = out[0];
    ::fcntl(out_, F_SETPIPE_SZ, 1 << 20);
  }
  ~StdioChild() {
    if (!reaped_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  StdioChild(const StdioChild&) = delete;
  StdioChild& operator=(const StdioChild&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  bool send(std::string_view line) {
    std::string text(line);
    text += '\n';
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Reads until a state line satisfies `done`; false at the end of the
  // output or after `limit`.
  template <class Done>
  bool read_until(Done done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    found_ = false;
    wanted_ = done;
    while (!found_) {
      if (!read_some(until)) break;
    }
    wanted_ = nullptr;
    return found_;
  }

  // Reads whatever comes for `wait`.
  void pump(std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    while (read_some(until)) {
    }
  }

  // Sends shutdown and waits for the exit; its status, or none.
  std::optional<int> shut_down(std::chrono::milliseconds limit) {
    send(R"({"type":"shutdown"})");
    const auto until = Clock::now() + limit;
    while (read_some(until)) {
    }
    while (Clock::now() < until) {
      int ws = 0;
      if (::waitpid(pid_, &ws, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // State lines and their bytes (line feeds included) since the last call.
  std::pair<double, double> take_state_output() {
    const std::pair<double, double> out{state_lines_, state_bytes_};
    state_lines_ = state_bytes_ = 0;
    return out;
  }

 private:
  // One read, its whole lines looked at; false at the end of the output
  // or the time.
  bool read_some(Clock::time_point until) {
    if (ended_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    buffer_.resize(1 << 20);
    const ssize_t n = ::read(out_, buffer_.data(), buffer_.size());
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    std::string_view chunk(buffer_.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto feed = chunk.find('\n');
      const auto piece = chunk.substr(0, feed);
      take(piece);
      if (feed == std::string_view::npos) break;
      end_line();
      chunk.remove_prefix(feed + 1);
    }
    return true;
  }

  void take(std::string_view piece) {
    line_.size += piece.size();
    if (line_.head.size() < kHead) line_.head.append(piece.substr(0, kHead - line_.head.size()));
    line_.tail.append(piece);
    if (line_.tail.size() > 2 * kTail) line_.tail.erase(0, line_.tail.size() - kTail);
  }

  void end_line() {
    if (line_.is_state()) {
      ++state_lines_;
      state_bytes_ += static_cast<double>(line_.size + 1);
      if (wanted_ && wanted_(line_)) found_ = true;
    }
    line_ = LineEnds{};
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool ended_ = false, reaped_ = false;
  std::string buffer_;
  LineEnds line_;
  std::function<bool(const LineEnds&)> wanted_;
  bool found_ = false;
  double state_lines_ = 0, state_bytes_ = 0;
};

// What one process run measured.
struct Measured {
  double turn_cpu_ms = 0;
  double turn_tick_ms = 0;  // the same from utime and stime, in clock ticks
  bench::Memory ready;      // idle before the turn (the conversation loaded)
  bench::Memory after;      // once the turn is done
  double state_lines = 0, state_bytes = 0;
  double load_wall_ms = 0;
  double request_bytes = 0;  // the turn's model request body
  double written_bytes = 0;  // of it, what the request's build wrote (the rest was sent as kept)
  bool by_ticks = false;     // a thread ended during the turn: counted in clock ticks
};

std::string send_message(std::string_view text) {
  // The texts sent here need no escaping.
  return R"({"type":"send_message","text":")" + std::string(text) + R"("})";
}

// One process: loads `convo` first when given, then the short turn.
// Errors go to standard error with the child's own.
std::optional<Measured> run_stdio(const fs::path& root, const std::optional<std::string>& convo) {
  auto fake = fake_provider::FakeProvider::start();
  if (!fake) return std::nullopt;
  auto request_bytes = std::make_shared<std::atomic<std::size_t>>(0);
  (*fake)->set_responder([request_bytes](const fake_provider::RecordedRequest& request) {
    request_bytes->store(request.body.size());
    return fake_provider::Reply::message(std::string(kReply), 40, 8);
  });
  // The model's context is large enough for the largest conversation, so
  // no turn compacts first.
  auto home = e2e::make_stdio_home(root, (*fake)->base_url());
  {
    const fs::path config = root / "config" / "corvane" / "config.yaml";
    std::stringstream text;
    text << std::ifstream(config).rdbuf();
    std::string yaml = text.str();
    const auto at = yaml.find("context_size: 32000");
    if (at != std::string::npos) yaml.replace(at, 19, "context_size: 100000000");
    std::ofstream(config, std::ios::trunc) << yaml;
  }
  const fs::path err = root / "err.txt";
  const auto fail = [&](const std::string& what) -> std::optional<Measured> {
    std::stringstream text;
    text << std::ifstream(err).rdbuf();
    std::fprintf(stderr, "%s\n%s\n", what.c_str(), text.str().substr(0, 4000).c_str());
    return std::nullopt;
  };
  // The request's build says what it wrote itself.
  auto env = home.env;
  env["RUST_LOG"] = "error,corvane=warn,corvane::llm::request=debug";
  StdioChild child(env, home.work, err);
  if (!child.read_until([](const LineEnds& l) { return l.idle(); }, 30s)) return fail("no idle state at start");
  Measured m;
  if (convo) {
    const auto t0 = Clock::now();
    child.send(send_message("/load " + *convo));
    const std::string shown = R"("conversation":{"id":")" + *convo + '"';
    if (!child.read_until([&](const LineEnds& l) { return l.idle() && l.ends_with_text(shown); }, 120s)) {
      return fail("the conversation did not load");
    }
    m.load_wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  const auto pump = [&](std::chrono::milliseconds wait) { child.pump(wait); };
  const double before = bench::settled_cpu_ms(child.pid(), pump);
  if (before < 0) return fail("the child kept working before the turn");
  const auto threads_before = bench::thread_times(child.pid());
  m.ready = bench::memory(child.pid());
  (void)child.take_state_output();
  child.send(send_message(kShort));
  if (!child.read_until([](const LineEnds& l) { return l.idle() && l.ends_with_text(kReply); }, 120s)) {
    return fail("the turn did not end");
  }
  const double after = bench::settled_cpu_ms(child.pid(), pump);
  if (after < 0) return fail("the child kept working after the turn");
  const auto by_threads = bench::thread_ms_between(threads_before, bench::thread_times(child.pid()));
  m.turn_cpu_ms = by_threads.value_or(after - before);
  m.turn_tick_ms = after - before;
  m.by_ticks = !by_threads;
  m.after = bench::memory(child.pid());
  m.request_bytes = static_cast<double>(request_bytes->load());
  {
    std::ifstream in(err);
    static constexpr std::string_view kBuilt = "request body of ";
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(kBuilt);
      if (at == std::string::npos) continue;
      // "request body of N bytes: W written for it, …": the last request's.
      const auto colon = line.find(": ", at);
      if (colon != std::string::npos) m.written_bytes = std::strtod(line.c_str() + colon + 2, nullptr);
    }
  }
  std::tie(m.state_lines, m.state_bytes) = child.take_state_output();
  if (child.shut_down(60s) != 0) return fail("the child did not end well");
  return m;
}

enum class Fixture { Chat, ToolRounds };

// A stored conversation of about `megabytes` MB in the conversations
// folder of the home at `root`: its id and the file's size.
// It was made with the fake provider's model, in a folder that exists.
std::pair<std::string, double> store_conversation(const fs::path& conversations, int megabytes,
                                                  Fixture fixture = Fixture::Chat) {
  storage::Conversation c =
      fixture == Fixture::Chat ? bench::conversation_of_size(megabytes) : bench::conversation_of_tool_rounds(megabytes);
  c.provider_name = "fake";
  c.model = "fake-model";
  c.cwd = (bench::scratch_dir() / "work").string();
  fs::create_directories(c.cwd);
  auto opened = storage::FileStorage::open(conversations);
  if (!opened || !(*opened)->save(c)) std::abort();
  const std::string id = c.id.to_string();
  return {id, static_cast<double>(fs::file_size(conversations / (id + ".json")))};
}

// The conversations folder of a home, as the program finds it.
fs::path conversations_of(const fs::path& root) { return root / "data" / "corvane" / "conversations"; }

// Arguments: the size in MB, the fixture.
void BM_StdioResumeTurn(benchmark::State& state) {
  const int megabytes = static_cast<int>(state.range(0));
  const auto fixture = static_cast<Fixture>(state.range(1));
  const std::string name = std::to_string(megabytes) + "-" + std::to_string(state.range(1));
  const fs::path stored = bench::scratch_dir() / ("stored-" + name);
  const auto [id, file_bytes] = store_conversation(stored, megabytes, fixture);
  std::vector<double> cpu, ticks, fresh_cpu, ratio, ready_extra, rss_extra, hwm_extra, lines, bytes, fresh_lines,
      fresh_bytes, load_ms, request, written;
  bool loaded_first = false;
  int run = 0, tick_runs = 0;
  for (auto _ : state) {
    std::optional<Measured> fresh, loaded;
    for (int i = 0; i < 2; ++i) {
      const bool now_loaded = (i == 0) == loaded_first;
      const fs::path root = bench::scratch_dir() / ("run-" + name + "-" + std::to_string(run++));
      if (now_loaded) {
        fs::create_directories(conversations_of(root));
        for (const auto& entry : fs::directory_iterator(stored)) {
          fs::copy(entry.path(), conversations_of(root) / entry.path().filename());
        }
      }
      (now_loaded ? loaded : fresh) = run_stdio(root, now_loaded ? std::optional(id) : std::nullopt);
      std::error_code ec;
      fs::remove_all(root, ec);
    }
    loaded_first = !loaded_first;
    if (!fresh || !loaded) {
      state.SkipWithError("a stdio run failed (its standard error is above)");
      break;
    }
    state.SetIterationTime(loaded->turn_cpu_ms / 1000.0);
    cpu.push_back(loaded->turn_cpu_ms);
    ticks.push_back(loaded->turn_tick_ms);
    fresh_cpu.push_back(fresh->turn_cpu_ms);
    ratio.push_back(loaded->turn_cpu_ms / std::max(fresh->turn_cpu_ms, 1.0));
    ready_extra.push_back(loaded->ready.rss_kib - fresh->ready.rss_kib);
    rss_extra.push_back(loaded->after.rss_kib - fresh->after.rss_kib);
    hwm_extra.push_back(loaded->after.hwm_kib - fresh->after.hwm_kib);
    lines.push_back(loaded->state_lines);
    bytes.push_back(loaded->state_bytes);
    fresh_lines.push_back(fresh->state_lines);
    fresh_bytes.push_back(fresh->state_bytes);
    load_ms.push_back(loaded->load_wall_ms);
    request.push_back(loaded->request_bytes);
    written.push_back(loaded->written_bytes);
    tick_runs += static_cast<int>(fresh->by_ticks) + static_cast<int>(loaded->by_ticks);
  }
  const double file_kib = file_bytes / 1024.0;
  state.counters["file_MiB"] = file_kib / 1024.0;
  state.counters["cpu_ms"] = bench::median(cpu);
  state.counters["fresh_cpu_ms"] = bench::median(fresh_cpu);
  state.counters["cpu_x"] = bench::median(ratio);
  state.counters["cpu_ticks_ms"] = bench::median(ticks);
  state.counters["ready_extra_MiB"] = bench::median(ready_extra) / 1024.0;
  state.counters["rss_extra_MiB"] = bench::median(rss_extra) / 1024.0;
  state.counters["rss_extra_x"] = bench::median(rss_extra) / file_kib;
  state.counters["hwm_extra_MiB"] = bench::median(hwm_extra) / 1024.0;
  state.counters["hwm_extra_x"] = bench::median(hwm_extra) / file_kib;
  state.counters["state_lines"] = bench::median(lines);
  state.counters["state_MiB"] = bench::median(bytes) / (1024.0 * 1024.0);
  state.counters["fresh_state_lines"] = bench::median(fresh_lines);
  state.counters["fresh_state_KiB"] = bench::median(fresh_bytes) / 1024.0;
  state.counters["load_ms"] = bench::median(load_ms);
  state.counters["request_MiB"] = bench::median(request) / (1024.0 * 1024.0);
  state.counters["built_MiB"] = bench::median(written) / (1024.0 * 1024.0);
  state.counters["tick_runs"] = tick_runs;
}

// ---- Web mode ---------------------------------------------------------------

constexpr int kWebRuns = 3;
constexpr int kWebTurns = 2;  // per run of the clients

struct WebSetup {
  fs::path home;
  std::map<std::string, std::string> env;
  std::unique_ptr<e2e::LiveProgram> provider, server;
  int port = 0;
  std::string convo;
  double file_bytes = 0;
  double start_rss_kib = 0;  // the server's once started and idle, before any client
};

// The fake provider program answering every call with the reply, and one
// web server whose home holds the 10 MB conversation; empty on failure
// (told on standard error).
std::optional<WebSetup> start_web() {
  WebSetup w;
  w.home = bench::scratch_dir() / "web";
  w.env = e2e::fresh_home_env(w.home);
  w.env["CORVANE_NO_OPEN"] = "1";
  // Every answer tells its size, so no turn is taken for one that must
  // compact first.
  std::string script = "[";
  for (int i = 0; i < 1000; ++i)
    script +=
        std::string(i ? "," : "") + R"({"text":")" + std::string(kReply) + R"(","input_tokens":40,"output_tokens":8})";
  std::ofstream(w.home / "script.json") << script << "]";
  w.provider = std::make_unique<e2e::LiveProgram>(
      FAKE_PROVIDER_BIN, std::vector<std::string>{"--port", "0", "--script", (w.home / "script.json").string()}, w.env,
      w.home.string());
  for (int i = 0; i < 400 && w.provider->out().find("listening on http://") == std::string::npos; ++i) {
    std::this_thread::sleep_for(25ms);
  }
  const std::string out = w.provider->out();
  const auto at = out.find("http://");
  if (at == std::string::npos) {
    std::fprintf(stderr, "the fake provider did not start: %s\n", w.provider->err().c_str());
    return std::nullopt;
  }
  const auto config = w.home / "config" / "corvane" / "config.yaml";
  fs::create_directories(config.parent_path());
  std::ofstream(config) << "providers:\n  - name: fake\n    type: openai\n    api_key: test-key\n    base_url: "
                        << out.substr(at, out.find('\n', at) - at)
                        << "/v1\n    models:\n      - {name: fake-model, alias: fast, context_size: 100000000}\n"
                           "profiles:\n  work:\n    agents:\n      main: {model: fast}\n";
  std::tie(w.convo, w.file_bytes) = store_conversation(conversations_of(w.home), 10);
  w.server =
      std::make_unique<e2e::LiveProgram>(bench::program(CORVANE_BIN), std::vector<std::string>{"--bind", "127.0.0.1:0"},
                                         w.env, (w.home / "work").string());
  if (!w.server->wait_for_err("(Ctrl+C to quit)", 30s) || !e2e::banner_port(w.server->err())) {
    std::fprintf(stderr, "the web server did not start: %s\n", w.server->err().c_str());
    return std::nullopt;
  }
  w.port = *e2e::banner_port(w.server->err());
  (void)bench::settled_cpu_ms(w.server->pid(),
                              [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
  w.start_rss_kib = bench::memory(w.server->pid()).rss_kib;
  return w;
}

struct ClientsRun {
  std::vector<double> turn_cpu_ms, turn_frames, turn_mib;
  double rss_mib = 0;
};

// `clients` sockets on the conversation for kWebTurns turns.
std::optional<ClientsRun> run_clients(const WebSetup& w, int clients, bool anchored) {
  const auto ran = e2e::run_program(
      "/usr/bin/node",
      {WEB_CLIENTS_SCRIPT, "ws://127.0.0.1:" + std::to_string(w.port) + "/ws", w.convo, std::to_string(clients),
       anchored ? "anchored" : "whole", std::to_string(w.server->pid()), std::to_string(kWebTurns), WS_MODULES_DIR,
       std::to_string(1000 / ::sysconf(_SC_CLK_TCK)), e2e::kept_user_token(w.home.string())},
      w.env, w.home.string(), 900s);
  const auto doc = nlohmann::json::parse(ran.out, nullptr, false);
  if (ran.status != 0 || !doc.is_object()) {
    std::fprintf(stderr, "web clients: %s%s\n", ran.out.c_str(), ran.err.c_str());
    return std::nullopt;
  }
  ClientsRun r;
  for (const auto& v : doc["turn_cpu_ms"]) r.turn_cpu_ms.push_back(v.get<double>());
  for (const auto& v : doc["turn_frames"]) r.turn_frames.push_back(v.get<double>());
  for (const auto& v : doc["turn_mib"]) r.turn_mib.push_back(v.get<double>());
  r.rss_mib = doc["rss_mib"].get<double>();
  return r;
}

// Per run: 1 and 10 anchored clients, then 1 and 10 whole-state ones,
// each for kWebTurns turns. Counters by kind ("anchored_1", ...): the
// median processor time of the server per turn, the frames and MiB the
// clients got per turn, the server's resident memory after the first run
// of the kind.
void BM_WebClientsTurn(benchmark::State& state) {
  auto w = start_web();
  if (!w) {
    state.SkipWithError("the web server did not start (see above)");
    return;
  }
  std::map<std::string, ClientsRun> all;
  for (auto _ : state) {
    double spent = 0;
    for (const bool anchored : {true, false}) {
      for (const int clients : {1, 10}) {
        const auto r = run_clients(*w, clients, anchored);
        if (!r) {
          state.SkipWithError("a run of the web clients failed (see above)");
          return;
        }
        auto& into = all[std::string(anchored ? "anchored_" : "whole_") + std::to_string(clients)];
        into.turn_cpu_ms.insert(into.turn_cpu_ms.end(), r->turn_cpu_ms.begin(), r->turn_cpu_ms.end());
        into.turn_frames.insert(into.turn_frames.end(), r->turn_frames.begin(), r->turn_frames.end());
        into.turn_mib.insert(into.turn_mib.end(), r->turn_mib.begin(), r->turn_mib.end());
        // The first run's: a later one holds what the whole states of the
        // runs before took (freed memory is not handed back).
        if (into.rss_mib == 0) into.rss_mib = r->rss_mib;
        for (const double ms : r->turn_cpu_ms) spent += ms;
      }
    }
    state.SetIterationTime(spent / 1000.0);
  }
  for (const auto& [kind, r] : all) {
    state.counters[kind + "_cpu_ms"] = bench::median(r.turn_cpu_ms);
    state.counters[kind + "_frames"] = bench::median(r.turn_frames);
    state.counters[kind + "_MiB"] = bench::median(r.turn_mib);
    state.counters[kind + "_rss_MiB"] = r.rss_mib;
  }
  state.counters["file_MiB"] = w->file_bytes / (1024.0 * 1024.0);
  state.counters["start_rss_MiB"] = w->start_rss_kib / 1024.0;
  w->server->signal(SIGINT);
  (void)w->server->wait(30s);
}

BENCHMARK(BM_StdioResumeTurn)
    ->Args({1, static_cast<int>(Fixture::Chat)})
    ->Args({10, static_cast<int>(Fixture::Chat)})
    ->Args({10, static_cast<int>(Fixture::ToolRounds)})
    ->Iterations(kStdioRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioResumeTurn)
    ->Args({50, static_cast<int>(Fixture::Chat)})
    ->Iterations(kStdioRunsLargest)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_WebClientsTurn)->Iterations(kWebRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void print_web_summary(const bench::Results& results) {
  const auto it = results.find("BM_WebClientsTurn/iterations:" + std::to_string(kWebRuns) + "/manual_time");
  if (it == results.end()) return;
  const auto& r = it->second;
  std::printf("\nWeb mode, one server holding a %.1f MiB conversation: the server's processor time for a short turn "
              "(median of %d turns), 10 clients beside 1:\n",
              r.counter("file_MiB"), kWebRuns * kWebTurns);
  std::printf("%-26s %12s %12s %8s %16s %16s %38s\n", "clients", "1: cpu ms", "10: cpu ms", "10 / 1", "frames 1 / 10",
              "MiB sent 1 / 10", "RSS after the first 10, beyond start");
  for (const char* kind : {"anchored", "whole"}) {
    const std::string one = std::string(kind) + "_1_", ten = std::string(kind) + "_10_";
    const double beyond = r.counter(ten + "rss_MiB") - r.counter("start_rss_MiB");
    std::printf("%-26s %12.0f %12.0f %7.1fx %7.0f / %-6.0f %7.1f / %-6.1f %22.0f MiB (%.1fx file)\n",
                kind == std::string("anchored") ? "anchored (since)" : "whole states (no anchor)",
                r.counter(one + "cpu_ms"), r.counter(ten + "cpu_ms"),
                r.counter(ten + "cpu_ms") / std::max(r.counter(one + "cpu_ms"), 0.001), r.counter(one + "frames"),
                r.counter(ten + "frames"), r.counter(one + "MiB"), r.counter(ten + "MiB"), beyond,
                beyond / r.counter("file_MiB"));
  }
  std::printf("(the server used %.1f MiB once started, before any client)\n", r.counter("start_rss_MiB"));
}

void print_summary(const bench::Results& results) {
  print_web_summary(results);
  std::printf("\nA short turn after resuming a conversation in corvane --stdio, beside the same turn on a new "
              "conversation\n(medians of %d pairs of runs, %d at 50 MB; the child's processor time summed over its "
              "threads, and from utime and stime in ticks; resident memory beyond the fresh process's, idle before "
              "the turn and once it is done):\n",
              kStdioRuns, kStdioRunsLargest);
  std::printf("%8s %12s %9s %12s %12s %11s %9s %10s %8s %13s %14s %9s %14s %9s %12s %12s %9s\n", "size", "fixture",
              "file MiB", "request MiB", "copied MiB", "turn cpu ms", "(ticks)", "fresh cpu", "ratio", "RSS at load",
              "RSS beyond", "x file", "peak beyond", "x file", "state lines", "state MiB", "load ms");
  for (const auto& [mb, fixture] :
       {std::pair{"1", Fixture::Chat}, {"10", Fixture::Chat}, {"10", Fixture::ToolRounds}, {"50", Fixture::Chat}}) {
    const std::string prefix =
        std::string("BM_StdioResumeTurn/") + mb + "/" + std::to_string(static_cast<int>(fixture)) + "/";
    const auto it = results.lower_bound(prefix);
    if (it == results.end() || !it->first.starts_with(prefix)) continue;
    const auto& r = it->second;
    std::printf("%5s MB %12s %9.1f %12.1f %12.2f %11.1f %9.0f %10.1f %7.1fx %9.1f MiB %10.1f MiB %8.1fx %10.1f MiB "
                "%8.1fx %12.0f %12.1f %9.0f\n",
                mb, fixture == Fixture::Chat ? "chat" : "tool rounds", r.counter("file_MiB"), r.counter("request_MiB"),
                r.counter("built_MiB"), r.counter("cpu_ms"), r.counter("cpu_ticks_ms"), r.counter("fresh_cpu_ms"),
                r.counter("cpu_x"), r.counter("ready_extra_MiB"), r.counter("rss_extra_MiB"), r.counter("rss_extra_x"),
                r.counter("hwm_extra_MiB"), r.counter("hwm_extra_x"), r.counter("state_lines"), r.counter("state_MiB"),
                r.counter("load_ms"));
  }
  for (const auto& [name, r] : results) {
    if (!name.starts_with("BM_StdioResumeTurn/1/")) continue;
    std::printf("the fresh turn wrote %.0f state lines, %.1f KiB\n", r.counter("fresh_state_lines"),
                r.counter("fresh_state_KiB"));
  }
  for (const auto& [name, r] : results) {
    if (name.starts_with("BM_StdioResumeTurn/") && r.counter("tick_runs") > 0) {
      std::printf("%s: %.0f runs lost a thread during the turn and were counted in clock ticks of 10 ms\n",
                  name.c_str(), r.counter("tick_runs"));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return corvane::bench::run(argc, argv, print_summary);
}
