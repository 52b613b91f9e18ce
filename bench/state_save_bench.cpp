// A session recording one chat row, and the save of the whole conversation
// that follows it, for conversations of 1, 10 and 50 MB, beside writing the
// same bytes (temporary file, fsync, rename) in the same run. The
// conversation's folder holds no other conversation, or 300 more (whose
// summaries every save rewrites in the index). The summary gives the time
// per event, the bytes the file has after the event, the event as a
// multiple of the raw write (the fastest of the repetitions), the peak heap
// an event took beyond what it started with, as a multiple of the file's
// size, and how long a save holds the state's read lock (the file's bytes
// written from the chat rows: all of them, as the first save after opening
// does, and only the newest, as the saves after take the rest from the
// file before). Beside the event too: appending the bytes of one row to
// the file and syncing it, the floor of a save that writes only what
// changed.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "heap_count.h"
#include "state/chat_records.h"
#include "state/state_manager.h"
#include "storage/file_storage.h"
#include "storage/large_fixture.h"
#include "util/file.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

// A session that has opened a stored conversation of about `megabytes` MB,
// in a folder with `others` more conversations and a current index.
struct Session {
  std::shared_ptr<storage::FileStorage> storage;
  std::shared_ptr<state::StateManager> manager;
  fs::path file;
};

Session& session(int megabytes, int others = 0) {
  static std::map<std::pair<int, int>, Session> made;
  auto it = made.find({megabytes, others});
  if (it != made.end()) return it->second;
  const storage::Conversation c = bench::conversation_of_size(megabytes);

  const fs::path dir = bench::scratch_dir() / (std::to_string(megabytes) + "-" + std::to_string(others));
  auto opened = storage::FileStorage::open(dir);
  if (!opened || !(*opened)->save(c)) std::abort();
  for (int i = 0; i < others; ++i) {
    if (!(*opened)->save(test::conversation(4, test::Texts::Typical, 8, static_cast<std::uint64_t>(i) + 100))) {
      std::abort();
    }
  }
  if (!(*opened)->list()) std::abort();  // the index current, with every summary
  state::StateManager::Options options;
  options.storage = *opened;
  options.uploads = state::UploadStore{dir / "uploads", {}};
  auto manager = state::StateManager::create(std::move(options));
  if (!manager->conversations().load_conversation(c.id)) std::abort();
  Session s{*opened, std::move(manager), dir / (c.id.to_string() + ".json")};
  return made.emplace(std::pair{megabytes, others}, std::move(s)).first->second;
}

std::uintmax_t size_of(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) std::abort();
  return size;
}

void report(benchmark::State& state, std::uintmax_t bytes, double extra) {
  state.counters["MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.counters["peak_x"] = extra / static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// One tool result recorded, which saves the conversation.
void BM_RecordRow(benchmark::State& state) {
  Session& s = session(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  double extra = 0;
  for (auto _ : state) {
    const std::size_t before = bench::reset_heap_peak();
    s.manager->chat().add_tool_result({}, "bash", R"({"command":"make"})", "Exit code: 0", "call_bench");
    extra = std::max(extra, static_cast<double>(bench::heap_peak() - before));
  }
  report(state, size_of(s.file), extra);
}

// The same bytes written as a new file by the plain system calls:
// temporary file, fsync, rename, the folder synced.
void BM_RawWrite(benchmark::State& state) {
  Session& s = session(static_cast<int>(state.range(0)));
  auto bytes = util::read_file(s.file, std::size_t{1} << 30);
  if (!bytes) std::abort();
  const fs::path target = s.file.parent_path() / "raw.json";
  for (auto _ : state) bench::raw_save(target, *bytes);
  report(state, bytes->size(), 0.0);
}

// The floor of saving one more row: as many bytes as the row adds to the
// file (measured by recording one) appended to a file of the
// conversation's size and synced, the file kept open; what a save that
// only appends would cost.
void BM_AppendRow(benchmark::State& state) {
  Session& s = session(static_cast<int>(state.range(0)));
  const std::uintmax_t before = size_of(s.file);
  s.manager->chat().add_tool_result({}, "bash", R"({"command":"make"})", "Exit code: 0", "call_bench");
  const std::uintmax_t after = size_of(s.file);
  auto bytes = util::read_file(s.file, std::size_t{1} << 30);
  if (!bytes || after <= before) std::abort();
  const std::string row = bytes->substr(bytes->size() - (after - before));
  const fs::path target = s.file.parent_path() / "append.json";
  bench::raw_save(target, *bytes);
  const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) std::abort();
  for (auto _ : state) {
    if (::write(fd, row.data(), row.size()) != static_cast<ssize_t>(row.size()) || ::fsync(fd) != 0) std::abort();
  }
  ::close(fd);
  state.counters["row_bytes"] = static_cast<double>(row.size());
}

// What a save does under the state's read lock: the file's bytes written
// from the chat rows; all of them (the first save after opening), or only
// the newest row with the rest taken from the file of the save before.
void render_rows(benchmark::State& state, bool all) {
  Session& s = session(static_cast<int>(state.range(0)));
  const auto record = s.manager->conversations().get_current_conversation();
  if (!record) std::abort();
  const ui::ChatRows rows = s.manager->chat().get_chat_messages();
  ui::ChatRows older = rows;
  older.resize(rows.size() - 1);
  state::ChatText before = state::conversation_text(*record, older);
  auto file = s.storage->save_text(*record, before.text);
  if (!file || !*file) std::abort();
  before.layout.file = *file;
  for (auto _ : state) {
    const auto text = state::conversation_text(*record, rows, all ? nullptr : &before.layout);
    benchmark::DoNotOptimize(text.text.text.size());
  }
}
void BM_RenderAll(benchmark::State& state) { render_rows(state, true); }
void BM_RenderNewest(benchmark::State& state) { render_rows(state, false); }

BENCHMARK(BM_RawWrite)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppendRow)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordRow)
    ->ArgsProduct({{1, 10, 50}, {0, 300}})
    ->ArgNames({"", "others"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RenderAll)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderNewest)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The event beside the raw write.
void print_summary(const bench::Results& results) {
  std::printf("\nrecording one chat row and saving, beside writing the same bytes (temporary file, fsync, rename)\n"
              "and beside appending only the row's bytes and syncing (the floor of a save that appends):\n");
  std::printf("%8s %7s %14s %16s %12s %10s %12s %20s %14s %10s\n", "size", "others", "ms per event", "file bytes",
              "raw ms", "ratio", "peak extra", "read lock ms all/new", "append ms", "x append");
  for (const char* mb : {"1", "10", "50"}) {
    for (const char* others : {"0", "300"}) {
      const auto raw = results.find(std::string("BM_RawWrite/") + mb + "/real_time");
      const auto event = results.find(std::string("BM_RecordRow/") + mb + "/others:" + others + "/real_time");
      const auto all = results.find(std::string("BM_RenderAll/") + mb + "/real_time");
      const auto newest = results.find(std::string("BM_RenderNewest/") + mb + "/real_time");
      const auto append = results.find(std::string("BM_AppendRow/") + mb + "/real_time");
      if (raw == results.end() || event == results.end()) continue;
      const double append_ms = append == results.end() ? 0.0 : append->second.time;
      std::printf("%6s MB %7s %14.2f %16.0f %12.2f %9.2fx %11.2fx %12.2f/%-7.3f %14.3f %9.1fx\n", mb, others,
                  event->second.time, event->second.counter("file_bytes"), raw->second.time,
                  event->second.time / raw->second.time, event->second.counter("peak_x"),
                  all == results.end() ? 0.0 : all->second.time,
                  newest == results.end() ? 0.0 : newest->second.time / 1000.0, append_ms,
                  append_ms > 0 ? event->second.time / append_ms : 0.0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return corvane::bench::run(argc, argv, print_summary); }
