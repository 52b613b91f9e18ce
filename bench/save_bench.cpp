// Saving a conversation of 1, 10 and 50 MB and writing a conversation
// index: the records written straight to text (what FileStorage does) set
// beside the earlier way (an ordered_json tree printed by json_writer) and
// beside writing the same finished bytes (temporary file, fsync, rename).
// After the table, a summary gives each time as a multiple of the raw
// write measured in the same run (the fastest of the repetitions, with
// --benchmark_repetitions), and the peak heap a save took beyond what it
// started with, as a multiple of the file's size.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>

#include "storage/atomic_file.h"
#include "storage/large_fixture.h"
#include "tree_baseline.h"
#include "util/json_writer.h"

// ---- Heap accounting: every operator new records its size ---------------------

namespace {

std::atomic<std::size_t> g_heap{0};
std::atomic<std::size_t> g_peak{0};

constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t now = g_heap.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  g_heap.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace corvane;
namespace fs = std::filesystem;

const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

void save(const std::string& bytes) {
  const auto written = storage::write_atomically(
      storage::AtomicWrite{.target = scratch_dir() / "c.json", .temp = scratch_dir() / ".tmp.c.json"}, bytes);
  if (!written) std::abort();
}

// A conversation whose file is about `megabytes` MB.
const storage::Conversation& conversation(int megabytes) {
  static std::map<int, storage::Conversation> made;
  auto it = made.find(megabytes);
  if (it != made.end()) return it->second;
  using test::Texts;
  const std::size_t per_message =
      storage::to_pretty_json(test::conversation(1000, Texts::Typical)).size() / 1000;
  const std::size_t count = static_cast<std::size_t>(megabytes) * 1024 * 1024 / per_message;
  auto c = test::conversation(count, Texts::Typical);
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
    const std::size_t before = g_heap.load();
    g_peak.store(before);
    size = step();
    extra = std::max(extra, static_cast<double>(g_peak.load() - before));
  }
  state.counters["MB"] = static_cast<double>(size) / (1024.0 * 1024.0);
  state.counters["peak_x"] = extra / static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_SaveDirect(benchmark::State& state) {
  const auto& c = conversation(static_cast<int>(state.range(0)));
  measure(state, [&] {
    const std::string text = storage::to_pretty_json(c);
    save(text);
    return text.size();
  });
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

BENCHMARK(BM_SaveRaw)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveDirect)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveTree)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexDirect)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexTree)->Arg(10000)->Unit(benchmark::kMillisecond);
// One run: it takes seconds.
BENCHMARK(BM_IndexTree)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

// Keeps each run's time, then prints the multiples of the raw save.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto peak = run.counters.find("peak_x");
      const Result result{run.GetAdjustedRealTime(), peak == run.counters.end() ? 0.0 : peak->second.value};
      // Over repetitions the fastest run counts: the others waited on the machine.
      auto [it, added] = results_.emplace(run.benchmark_name(), result);
      if (!added && result.time < it->second.time) it->second = result;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nsave, as multiples of writing the same bytes (temporary file, fsync, rename):\n");
    std::printf("%8s %12s %12s %12s %12s\n", "size", "direct", "tree", "direct peak", "tree peak");
    for (const char* mb : {"1", "10", "50"}) {
      const auto raw = results_.find(std::string("BM_SaveRaw/") + mb + "/real_time");
      const auto direct = results_.find(std::string("BM_SaveDirect/") + mb + "/real_time");
      const auto tree = results_.find(std::string("BM_SaveTree/") + mb + "/real_time");
      if (raw == results_.end() || direct == results_.end() || tree == results_.end()) continue;
      std::printf("%6s MB %11.2fx %11.2fx %11.2fx %11.2fx\n", mb, direct->second.time / raw->second.time,
                  tree->second.time / raw->second.time, direct->second.peak, tree->second.peak);
    }
    for (const char* n : {"10000", "40000"}) {
      const auto direct = results_.find(std::string("BM_IndexDirect/") + n);
      auto tree = results_.find(std::string("BM_IndexTree/") + n);
      if (tree == results_.end()) tree = results_.find(std::string("BM_IndexTree/") + n + "/iterations:1");
      if (direct == results_.end() || tree == results_.end()) continue;
      std::printf("index of %s entries: direct %.1f ms, tree %.1f ms\n", n, direct->second.time, tree->second.time);
    }
  }

 private:
  struct Result {
    double time;
    double peak;
  };
  std::map<std::string, Result> results_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch_dir(), ec);
  return 0;
}
