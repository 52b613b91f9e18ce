// What one chat event costs a socket that holds a long conversation: the
// state message the forwarder makes when one row is added, for chats of
// 100, 1000 and 5000 rows, anchored (only the new row goes out) beside
// unanchored (the whole chat goes out), measured in the same run. The
// summary gives the bytes sent per event and the time per event of both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench_support.h"
#include "protocol/outbound_message.h"
#include "state/state_manager.h"
#include "webserver/delta.h"

namespace {

using namespace corvane;

std::shared_ptr<state::StateManager> session_with(int rows) {
  static std::map<int, std::shared_ptr<state::StateManager>> made;
  auto& s = made[rows];
  if (s) return s;
  s = state::StateManager::create({});
  s->conversations().create_conversation("bench", "or", "model", "/tmp");
  for (int i = 0; i < rows; ++i) {
    s->chat().add_user_message("Please look at the build output and fix the failing test in module " +
                               std::to_string(i));
    s->chat().add_tool_result({}, "bash", R"({"command":"make test"})", std::string(2000, 'x'), "call");
  }
  return s;
}

void event(benchmark::State& bench, bool anchored) {
  auto s = session_with(static_cast<int>(bench.range(0)));
  const ui::AppState before = s->session().get_state();
  std::optional<ui::AttachCursor> since;
  if (anchored) {
    const auto& last = before.chat.messages.back();
    since = ui::AttachCursor{before.chat.messages.size(), last.timestamp.to_string(), before.history_epoch};
  }
  auto delta = webserver::SocketDelta::at_attach(since, *s);
  ui::AppState after = before;
  after.chat.messages.push_back(ui::ChatMessage::error("one new row"));
  std::size_t bytes = 0;
  for (auto _ : bench) {
    auto update = webserver::client_update(after, *delta);
    auto text = protocol::to_json_text(protocol::OutboundMessage::from_state(std::move(update)));
    if (!text) std::abort();
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  bench.counters["bytes_per_event"] = static_cast<double>(bytes);
}

void BM_WholeState(benchmark::State& bench) { event(bench, false); }
void BM_Incremental(benchmark::State& bench) { event(bench, true); }

BENCHMARK(BM_WholeState)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Incremental)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void print_summary(const bench::Results& results) {
  std::printf("\none chat event as a socket receives it, anchored beside whole states:\n");
  std::printf("%8s %16s %16s %14s %14s\n", "rows", "bytes anchored", "bytes whole", "us anchored", "us whole");
  for (const char* rows : {"100", "1000", "5000"}) {
    const auto inc = results.find(std::string("BM_Incremental/") + rows + "/real_time");
    const auto whole = results.find(std::string("BM_WholeState/") + rows + "/real_time");
    if (inc == results.end() || whole == results.end()) continue;
    std::printf("%8s %16.0f %16.0f %14.1f %14.1f\n", rows, inc->second.counter("bytes_per_event"),
                whole->second.counter("bytes_per_event"), inc->second.time, whole->second.time);
  }
}

}  // namespace

int main(int argc, char** argv) { return corvane::bench::run(argc, argv, print_summary); }
