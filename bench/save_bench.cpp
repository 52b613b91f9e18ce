// Saving a conversation of 1, 10 and 50 MB and writing a conversation
// index: a whole save as FileStorage makes it (the text written into the
// new file as it is built), the text first built in pieces and then
// written, the earlier way (an ordered_json tree printed by json/tree_writer),
// and writing the same finished bytes by the plain system calls
// (temporary file, fsync, rename, the folder synced): the baseline.
// Loading the same conversations beside reading their bytes alone.
// After the table, a summary gives each time as a multiple of the raw
// write measured in the same run (the fastest of the repetitions, with
// --benchmark_repetitions), and the peak heap a save took beyond what it
// started with, as a multiple of the file's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "heap_count.h"
#include "storage/file_storage.h"
#include "storage/large_fixture.h"
#include "tree_baseline.h"
#include "util/file.h"
#include "util/json/tree_writer.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

void save(const std::string& bytes) { bench::raw_save(bench::scratch_dir() / "c.json", bytes); }

// A conversation whose file is about `megabytes` MB.
const storage::Conversation& conversation(int megabytes) {
  static std::map<int, storage::Conversation> made;
  auto it = made.find(megabytes);
  if (it != made.end()) return it->second;
  auto c = bench::conversation_of_size(megabytes);
  // The direct writer must give the tree writer's bytes.
  if (storage::to_pretty_json(c) != util::json::write_pretty(bench::tree_of(c))) std::abort();
  return made.emplace(megabytes, std::move(c)).first->second;
}

const storage::ConversationIndex& index(int entries) {
  static std::map<int, storage::ConversationIndex> made;
  auto it = made.find(entries);
  if (it == made.end()) it = made.emplace(entries, test::index(static_cast<std::size_t>(entries))).first;
  return it->second;
}

// Runs `step` (which returns the bytes it wrote) and reports the file size
// and the heap peak beyond the start, in file sizes.
template <class Step>
void measure(benchmark::State& state, Step step) {
  std::size_t size = 0;
  double extra = 0;
  for (auto _ : state) {
    const std::size_t before = bench::reset_heap_peak();
    size = step();
    extra = std::max(extra, static_cast<double>(bench::heap_peak() - before));
  }
  state.counters["MB"] = static_cast<double>(size) / (1024.0 * 1024.0);
  state.counters["peak_x"] = extra / static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_SaveDirect(benchmark::State& state) {
  const auto& c = conversation(static_cast<int>(state.range(0)));
  measure(state, [&] {
    const util::json::Pieces text = storage::conversation_pieces(c);
    if (!util::atomic_write(bench::scratch_dir() / "c.json", text.views())) std::abort();
    return text.size();
  });
}

// A whole save as FileStorage makes it: the text written into the new
// file as it is built, and the index (of this one conversation) updated.
void BM_SaveStaged(benchmark::State& state) {
  const auto& c = conversation(static_cast<int>(state.range(0)));
  auto storage = storage::FileStorage::open(bench::scratch_dir() / "staged");
  if (!storage) std::abort();
  const auto file = (*storage)->dir() / (c.id.to_string() + ".json");
  measure(state, [&] {
    if (!(*storage)->save(c)) std::abort();
    std::error_code ec;
    return static_cast<std::size_t>(fs::file_size(file, ec));
  });
}

// BM_SaveStaged and BM_SaveRaw in turns, one of each per iteration (the
// order swapped every time), each timed on its own: the disk's and the
// machine's moods then weigh on both alike. Reports the median of the
// per-turn ratios and each median time.
void BM_SavePaired(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& c = conversation(static_cast<int>(state.range(0)));
  const std::string text = storage::to_pretty_json(c);
  auto storage = storage::FileStorage::open(bench::scratch_dir() / "paired");
  if (!storage) std::abort();
  std::vector<double> raw_ms, staged_ms, ratios;
  const auto timed = [](auto step) {
    const auto start = Clock::now();
    step();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  bool raw_first = true;
  for (auto _ : state) {
    const auto raw = [&] { save(text); };
    const auto staged = [&] {
      if (!(*storage)->save(c)) std::abort();
    };
    double r = 0;
    double s = 0;
    if (raw_first) {
      r = timed(raw);
      s = timed(staged);
    } else {
      s = timed(staged);
      r = timed(raw);
    }
    raw_first = !raw_first;
    raw_ms.push_back(r);
    staged_ms.push_back(s);
    ratios.push_back(s / r);
  }
  state.counters["raw_ms"] = bench::median(raw_ms);
  state.counters["staged_ms"] = bench::median(staged_ms);
  state.counters["ratio"] = bench::median(ratios);
}

// Only the text of BM_SaveDirect, built in memory: the part of a save that
// is ours and not the file system's.
void BM_SaveText(benchmark::State& state) {
  const auto& c = conversation(static_cast<int>(state.range(0)));
  measure(state, [&] { return storage::conversation_pieces(c).size(); });
}

void BM_SaveTree(benchmark::State& state) {
  const auto& c = conversation(static_cast<int>(state.range(0)));
  measure(state, [&] {
    const std::string text = util::json::write_pretty(bench::tree_of(c));
    save(text);
    return text.size();
  });
}

void BM_SaveRaw(benchmark::State& state) {
  const std::string text = storage::to_pretty_json(conversation(static_cast<int>(state.range(0))));
  measure(state, [&] {
    save(text);
    return text.size();
  });
}

void BM_IndexDirect(benchmark::State& state) {
  const auto& i = index(static_cast<int>(state.range(0)));
  measure(state, [&] { return storage::to_compact_json(i).size(); });
}

void BM_IndexTree(benchmark::State& state) {
  const auto& i = index(static_cast<int>(state.range(0)));
  measure(state, [&] { return util::json::write_compact(bench::tree_of(i)).size(); });
}

// The file of the conversation of `megabytes` MB, saved by FileStorage.
const std::pair<std::shared_ptr<storage::FileStorage>, util::Uuid>& stored(int megabytes) {
  static std::map<int, std::pair<std::shared_ptr<storage::FileStorage>, util::Uuid>> made;
  auto it = made.find(megabytes);
  if (it != made.end()) return it->second;
  const auto& c = conversation(megabytes);
  auto opened = storage::FileStorage::open(bench::scratch_dir() / ("load" + std::to_string(megabytes)));
  if (!opened || !(*opened)->save(c)) std::abort();
  return made.emplace(megabytes, std::pair{*opened, c.id}).first->second;
}

void BM_Load(benchmark::State& state) {
  const auto& [storage, id] = stored(static_cast<int>(state.range(0)));
  const std::size_t size = storage::to_pretty_json(conversation(static_cast<int>(state.range(0)))).size();
  measure(state, [&] {
    auto loaded = storage->load(id);
    if (!loaded) std::abort();
    benchmark::DoNotOptimize(loaded->messages.data());
    return size;
  });
}

// Only the file's bytes read into memory.
void BM_LoadRead(benchmark::State& state) {
  const auto& [storage, id] = stored(static_cast<int>(state.range(0)));
  const auto file = storage->dir() / (id.to_string() + ".json");
  measure(state, [&] {
    auto bytes = util::read_file(file, std::size_t{1} << 30);
    if (!bytes) std::abort();
    return bytes->size();
  });
}

BENCHMARK(BM_SaveRaw)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveDirect)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveStaged)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavePaired)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveText)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTree)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexDirect)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexTree)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRead)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
// One run: it takes seconds.
BENCHMARK(BM_IndexTree)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

// The multiples of the raw save, and the index times.
void print_summary(const bench::Results& results) {
  std::printf("\nsave, as multiples of writing the same bytes (temporary file, fsync, rename):\n");
  std::printf("(staged: the text written into the file as it is built, the index updated; direct: the text built,\n"
              "then written)\n");
  std::printf("%8s %12s %12s %12s %12s %12s %12s\n", "size", "staged", "direct", "tree", "staged peak", "direct peak",
              "tree peak");
  for (const char* mb : {"1", "10", "50"}) {
    const auto raw = results.find(std::string("BM_SaveRaw/") + mb + "/real_time");
    const auto staged = results.find(std::string("BM_SaveStaged/") + mb + "/real_time");
    const auto direct = results.find(std::string("BM_SaveDirect/") + mb + "/real_time");
    const auto tree = results.find(std::string("BM_SaveTree/") + mb + "/real_time");
    if (raw == results.end()) continue;
    // A benchmark left out by --benchmark_filter shows as nan.
    const auto ratio = [&](const auto it) {
      return it == results.end() ? std::nan("") : it->second.time / raw->second.time;
    };
    const auto peak = [&](const auto it) { return it == results.end() ? std::nan("") : it->second.counter("peak_x"); };
    std::printf("%6s MB %11.2fx %11.2fx %11.2fx %11.2fx %11.2fx %11.2fx\n", mb, ratio(staged), ratio(direct),
                ratio(tree), peak(staged), peak(direct), peak(tree));
  }
  std::printf("\nstaged and raw saves in turns (median of the per-turn ratios; median times):\n");
  for (const char* mb : {"1", "10", "50"}) {
    const auto paired = results.find(std::string("BM_SavePaired/") + mb + "/real_time");
    if (paired == results.end()) continue;
    std::printf("%6s MB %11.2fx  staged %.2f ms, raw %.2f ms\n", mb, paired->second.counter("ratio"),
                paired->second.counter("staged_ms"), paired->second.counter("raw_ms"));
  }
  std::printf("\nload, beside reading the file's bytes alone:\n");
  std::printf("%8s %12s %12s %12s %12s\n", "size", "load ms", "read ms", "ratio", "load peak");
  for (const char* mb : {"1", "10", "50"}) {
    const auto read = results.find(std::string("BM_LoadRead/") + mb + "/real_time");
    const auto load = results.find(std::string("BM_Load/") + mb + "/real_time");
    if (read == results.end() || load == results.end()) continue;
    std::printf("%6s MB %12.2f %12.2f %11.2fx %11.2fx\n", mb, load->second.time, read->second.time,
                load->second.time / read->second.time, load->second.counter("peak_x"));
  }
  for (const char* n : {"10000", "40000"}) {
    const auto direct = results.find(std::string("BM_IndexDirect/") + n);
    auto tree = results.find(std::string("BM_IndexTree/") + n);
    if (tree == results.end()) tree = results.find(std::string("BM_IndexTree/") + n + "/iterations:1");
    if (direct == results.end() || tree == results.end()) continue;
    std::printf("index of %s entries: direct %.1f ms, tree %.1f ms\n", n, direct->second.time, tree->second.time);
  }
}

}  // namespace

int main(int argc, char** argv) { return corvane::bench::run(argc, argv, print_summary); }
