// `corvane --stdio` from the outside, as an editor runs it for one request:
// start with a fresh configuration pointing at the fake provider, send one
// message, wait for the turn's end, send shutdown, wait for the exit; 20
// runs, wall time, the child's processor time (user and system) and its
// peak resident set (median, min, max).
// Beside it in the same run: `corvane --version` (starting and ending the
// same program without a session), the fake provider's own answer to one
// chat request, and runs of 1 and 11 turns, whose difference gives the
// time one more turn costs (also with conversation saving off, which
// shows what the saves take), and a run of shutdown alone (start and end).
// With CORVANE_BENCH_LAST_BIN naming another build of the program (the last
// round's), its one-shot and --version run too, in the same run, and are
// printed beside these.
// The summary gives Corvane's own time per turn: that cost beyond the
// provider's answer, the processor time one more turn takes (the child's
// own work, whatever the machine's load), and the state lines and bytes
// one more turn writes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fake_provider.h"
#include "run_program.h"
#include "stdio_home.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRuns = 20;

struct Setup {
  std::unique_ptr<fake_provider::FakeProvider> fake;
  std::map<std::string, std::string> env;
  std::string work;
  std::map<std::string, std::string> unsaved_env;  // conversations not saved
  std::string unsaved_work;
};

Setup& setup() {
  static Setup s = [] {
    Setup made;
    auto started = fake_provider::FakeProvider::start();
    if (!started) std::abort();
    made.fake = std::move(*started);
    auto home = e2e::make_stdio_home(bench::scratch_dir() / "home", made.fake->base_url());
    made.env = std::move(home.env);
    made.work = std::move(home.work);
    auto unsaved = e2e::make_stdio_home(bench::scratch_dir() / "unsaved", made.fake->base_url(),
                                        "general:\n  conversation: {auto_save: false}\n");
    made.unsaved_env = std::move(unsaved.env);
    made.unsaved_work = std::move(unsaved.work);
    return made;
  }();
  return s;
}

std::string turns_script(int turns) {
  std::string script;
  for (int i = 0; i < turns; ++i)
    script += R"({"type":"send_message","text":"Say hello, please."})"
              "\n";
  return script + R"({"type":"shutdown"})"
                  "\n";
}

struct Samples {
  std::vector<double> wall_ms, cpu_ms, rss_mib;
  std::vector<double> state_lines, state_kib;  // of the output, per run
};

// The output's state lines and their bytes (line feeds included).
std::pair<double, double> state_output(std::string_view out) {
  constexpr std::string_view kState = R"({"type":"state")";
  double lines = 0, bytes = 0;
  while (!out.empty()) {
    const auto end = out.find('\n');
    const auto line = out.substr(0, end == std::string_view::npos ? out.size() : end + 1);
    if (line.starts_with(kState)) {
      ++lines;
      bytes += static_cast<double>(line.size());
    }
    out.remove_prefix(line.size());
  }
  return {lines, bytes / 1024.0};
}

void report(benchmark::State& state, const Samples& s) {
  if (s.wall_ms.empty()) return;
  const auto three = [&](const char* what, const char* unit, const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    state.counters[std::string(what) + "_med_" + unit] = bench::median(v);
    state.counters[std::string(what) + "_min_" + unit] = *lo;
    state.counters[std::string(what) + "_max_" + unit] = *hi;
  };
  three("wall", "ms", s.wall_ms);
  three("cpu", "ms", s.cpu_ms);
  three("rss", "MiB", s.rss_mib);
  state.counters["state_lines"] = bench::median(s.state_lines);
  state.counters["state_KiB"] = bench::median(s.state_kib);
}

// The other build to compare with, when one is named.
const char* last_program() {
  const char* last = std::getenv("CORVANE_BENCH_LAST_BIN");
  return last != nullptr && *last != '\0' ? last : nullptr;
}

e2e::Ran run_once(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                  bool saved) {
  Setup& s = setup();
  return e2e::run_program_with_input(program, args, saved ? s.env : s.unsaved_env, saved ? s.work : s.unsaved_work,
                                     input, 30s);
}

double ms_of(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One program run per iteration; `before` readies the fake provider.
template <class Before>
void runs(benchmark::State& state, std::vector<std::string> args, const std::string& input, Before before,
          bool saved = true, const std::string& program = bench::program(CORVANE_BIN)) {
  Setup& s = setup();
  Samples samples;
  for (auto _ : state) {
    before(*s.fake);
    const auto ran = run_once(program, args, input, saved);
    if (ran.status != 0) {
      state.SkipWithError(("corvane ended with " + std::to_string(ran.status) + ": " + ran.err).c_str());
      break;
    }
    const double ms = ms_of(ran.wall);
    state.SetIterationTime(ms / 1000.0);
    samples.wall_ms.push_back(ms);
    samples.cpu_ms.push_back(ms_of(ran.cpu));
    samples.rss_mib.push_back(static_cast<double>(ran.max_rss_kib) / 1024.0);
    const auto [lines, kib] = state_output(ran.out);
    samples.state_lines.push_back(lines);
    samples.state_kib.push_back(kib);
  }
  report(state, samples);
}

// Enough replies for every model call of `turns` turns (a title request
// among them); replies left over are the same text, so later runs are
// unaffected.
auto replies_for(int turns) {
  return [turns](fake_provider::FakeProvider& fake) {
    for (int i = 0; i < turns + 2; ++i) fake.push(fake_provider::Reply::message("Hello! How can I help?", 40, 8));
  };
}

void BM_VersionOneShot(benchmark::State& state) {
  runs(state, {"--version"}, "", [](fake_provider::FakeProvider&) {});
}

void BM_StdioOneShot(benchmark::State& state) { runs(state, {"--stdio"}, turns_script(1), replies_for(1)); }

void BM_LastVersionOneShot(benchmark::State& state) {
  runs(
      state, {"--version"}, "", [](fake_provider::FakeProvider&) {}, true, last_program());
}

void BM_LastStdioOneShot(benchmark::State& state) {
  runs(state, {"--stdio"}, turns_script(1), replies_for(1), true, last_program());
}

void BM_StdioTurns(benchmark::State& state) {
  const int turns = static_cast<int>(state.range(0));
  runs(state, {"--stdio"}, turns_script(turns), replies_for(turns));
}

// The same with conversation saving off: what the saves cost.
void BM_StdioTurnsUnsaved(benchmark::State& state) {
  const int turns = static_cast<int>(state.range(0));
  runs(state, {"--stdio"}, turns_script(turns), replies_for(turns), false);
}

// One more turn from pairs of runs made back to back, 1 and 11 turns (in
// turn first the one, then the other), each pair giving its own figure:
// medians of separate runs leave the machine's swings between them in the
// difference, a pair shares its moment. Range 1: conversations saved.
void BM_StdioMoreTurnPairs(benchmark::State& state) {
  const bool saved = state.range(0) != 0;
  Setup& s = setup();
  Samples per_turn;
  bool eleven_first = false;
  for (auto _ : state) {
    e2e::Ran one, eleven;
    for (int i = 0; i < 2; ++i) {
      const bool now_eleven = (i == 0) == eleven_first;
      replies_for(now_eleven ? 11 : 1)(*s.fake);
      (now_eleven ? eleven : one) =
          run_once(bench::program(CORVANE_BIN), {"--stdio"}, turns_script(now_eleven ? 11 : 1), saved);
    }
    eleven_first = !eleven_first;
    if (one.status != 0 || eleven.status != 0) {
      state.SkipWithError(("corvane ended with an error: " + one.err + eleven.err).c_str());
      break;
    }
    const double wall = (ms_of(eleven.wall) - ms_of(one.wall)) / 10.0;
    state.SetIterationTime(std::max(wall, 0.0) / 1000.0);
    per_turn.wall_ms.push_back(wall);
    per_turn.cpu_ms.push_back((ms_of(eleven.cpu) - ms_of(one.cpu)) / 10.0);
    per_turn.rss_mib.push_back(static_cast<double>(eleven.max_rss_kib) / 1024.0);
    const auto [lines1, kib1] = state_output(one.out);
    const auto [lines11, kib11] = state_output(eleven.out);
    per_turn.state_lines.push_back((lines11 - lines1) / 10.0);
    per_turn.state_kib.push_back((kib11 - kib1) / 10.0);
  }
  report(state, per_turn);
}

// The fake provider's own answer to one chat request over a fresh
// connection: range 0 a small request as the program's client sends it,
// range 1 the largest request the program itself sent in one turn (its
// system prompt and tool definitions make it many times longer, and the
// provider reads all of it).
void BM_ProviderAnswer(benchmark::State& state) {
  Setup& s = setup();
  std::string target = "/chat/completions";
  std::string body =
      R"({"model":"fake-model","messages":[{"role":"user","content":"Say hello, please."}],"stream":false})";
  if (state.range(0) != 0) {
    replies_for(1)(*s.fake);
    if (run_once(bench::program(CORVANE_BIN), {"--stdio"}, turns_script(1), false).status != 0) {
      state.SkipWithError("corvane did not run its turn");
      return;
    }
    const auto sent = s.fake->requests();
    const auto largest = std::max_element(sent.begin(), sent.end(),
                                          [](const auto& a, const auto& b) { return a.body.size() < b.body.size(); });
    if (largest == sent.end()) {
      state.SkipWithError("corvane sent no request");
      return;
    }
    target = largest->target;
    body = largest->body;
  }
  const std::string request = "POST " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                              "application/json\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  Samples samples;
  for (auto _ : state) {
    s.fake->push(fake_provider::Reply::message("Hello! How can I help?", 40, 8));
    const auto started = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(s.fake->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      state.SkipWithError("cannot reach the fake provider");
      break;
    }
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (answer.find(" 200 ") == std::string::npos) {
      state.SkipWithError("the fake provider did not answer 200");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
    samples.wall_ms.push_back(ms);
  }
  state.counters["wall_med_ms"] = bench::median(samples.wall_ms);
  state.counters["request_KiB"] = static_cast<double>(request.size()) / 1024.0;
}

BENCHMARK(BM_VersionOneShot)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProviderAnswer)->Arg(0)->Arg(1)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioOneShot)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioTurns)->Arg(0)->Arg(1)->Arg(11)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioTurnsUnsaved)->Arg(1)->Arg(11)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioMoreTurnPairs)->Arg(0)->Arg(1)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void print_summary(const bench::Results& results) {
  const auto get = [&](const std::string& name) -> const bench::Fastest* {
    const auto it = results.find(name + "/iterations:20/manual_time");
    return it == results.end() ? nullptr : &it->second;
  };
  std::printf("\ncorvane --stdio one-shot over %d runs (send one message, wait for the turn's end, shutdown):\n",
              kRuns);
  std::printf("%-34s %10s %10s %10s %10s %10s %10s %12s %12s %12s\n", "", "wall med", "wall min", "wall max", "cpu med",
              "cpu min", "cpu max", "RSS med", "RSS min", "RSS max");
  const std::pair<const char*, const char*> rows[] = {
      {"BM_StdioOneShot", "one message, then shutdown"},     {"BM_StdioTurns/0", "shutdown only (start and end)"},
      {"BM_VersionOneShot", "corvane --version (baseline)"}, {"BM_LastStdioOneShot", "last round's: one message"},
      {"BM_LastVersionOneShot", "last round's: --version"},
  };
  for (const auto& [name, label] : rows) {
    const auto* r = get(name);
    if (!r) continue;
    std::printf("%-34s %7.2f ms %7.2f ms %7.2f ms %7.2f ms %7.2f ms %7.2f ms %8.2f MiB %8.2f MiB %8.2f MiB\n", label,
                r->counter("wall_med_ms"), r->counter("wall_min_ms"), r->counter("wall_max_ms"),
                r->counter("cpu_med_ms"), r->counter("cpu_min_ms"), r->counter("cpu_max_ms"), r->counter("rss_med_MiB"),
                r->counter("rss_min_MiB"), r->counter("rss_max_MiB"));
  }
  const auto* provider = get("BM_ProviderAnswer/0");
  const auto* as_sent = get("BM_ProviderAnswer/1");
  for (const char* runs_of : {"BM_StdioTurns", "BM_StdioTurnsUnsaved"}) {
    const auto* one = get(std::string(runs_of) + "/1");
    const auto* eleven = get(std::string(runs_of) + "/11");
    if (!provider) continue;
    std::printf("%s:\n", runs_of == std::string("BM_StdioTurns") ? "saving conversations" : "conversations not saved");
    if (one && eleven) {
      const auto more = [&](const std::string& key) { return (eleven->counter(key) - one->counter(key)) / 10.0; };
      // Medians, and minimums: on a shared machine the fastest run is the
      // one that waited least on others.
      for (const char* stat : {"med", "min"}) {
        const std::string key = std::string("wall_") + stat + "_ms";
        const double per_turn = more(key);
        std::printf("  one more turn (%s): %.3f ms (11 turns %.2f ms, 1 turn %.2f ms); the provider's answer alone "
                    "%.3f ms; Corvane's own time per turn %.3f ms\n",
                    stat, per_turn, eleven->counter(key), one->counter(key), provider->counter("wall_med_ms"),
                    per_turn - provider->counter("wall_med_ms"));
      }
      // Processor time counts only the child's own work, so it is what the
      // machine's other load disturbs least.
      for (const char* stat : {"med", "min", "max"}) {
        const std::string key = std::string("cpu_") + stat + "_ms";
        std::printf("  one more turn's processor time (%s): %.3f ms (11 turns %.2f ms, 1 turn %.2f ms)\n", stat,
                    more(key), eleven->counter(key), one->counter(key));
      }
      std::printf("  one more turn writes %.1f state lines, %.1f KiB (11 turns %.0f lines, %.1f KiB)\n",
                  more("state_lines"), more("state_KiB"), eleven->counter("state_lines"), eleven->counter("state_KiB"));
    }
    const auto* pairs =
        get(std::string("BM_StdioMoreTurnPairs/") + (runs_of == std::string("BM_StdioTurns") ? "1" : "0"));
    if (!pairs) continue;
    std::printf("  one more turn from %d pairs of runs back to back: wall med %.3f ms (min %.3f, max %.3f), "
                "Corvane's own %.3f ms; processor time med %.3f ms (min %.3f, max %.3f)\n",
                kRuns, pairs->counter("wall_med_ms"), pairs->counter("wall_min_ms"), pairs->counter("wall_max_ms"),
                pairs->counter("wall_med_ms") - provider->counter("wall_med_ms"), pairs->counter("cpu_med_ms"),
                pairs->counter("cpu_min_ms"), pairs->counter("cpu_max_ms"));
    if (as_sent) {
      std::printf("  the provider's answer to the program's own request (%.1f KiB) %.3f ms; Corvane's own time per "
                  "turn beyond that answer %.3f ms\n",
                  as_sent->counter("request_KiB"), as_sent->counter("wall_med_ms"),
                  pairs->counter("wall_med_ms") - as_sent->counter("wall_med_ms"));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (last_program() != nullptr) {
    benchmark::RegisterBenchmark("BM_LastStdioOneShot", BM_LastStdioOneShot)
        ->Iterations(kRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LastVersionOneShot", BM_LastVersionOneShot)
        ->Iterations(kRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return corvane::bench::run(argc, argv, print_summary);
}
