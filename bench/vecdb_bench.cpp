// The vector database at the size a profile store may reach: 100,000 vectors
// of 768 values (VECDB_BENCH_COUNT in the environment sets another count, for
// quicker runs). Reports the time to build the file in batches, its size, the
// time from opening the file to the first hit, search latency (p50, p99) for
// k = 10, and recall@10 against an exact search over the same vectors, whose
// latency is the baseline; then deleting 1,000 entries in one batch, total
// and per entry, beside deleting entries one by one (a transaction and a pass
// over the graph each), the baseline.
//
// Build, reopen, file size and search stand beside a reference graph library
// (Debian's libhnswlib-dev) given the same vectors and parameters (m 16,
// ef_construction 100, inner product of unit vectors, one thread), measured
// in the same run: its build, its saved index's size, loading that index and
// searching once, and its search at the breadth where its recall first
// reaches ours. BM_GraphBuild builds our graph alone, without the file, beside
// the reference's build.
//
// The data: "mixed" vectors, a random mix of 32 directions plus noise,
// spread like text embeddings, which fill far fewer directions than their
// dimension. With VECDB_BENCH_ISOTROPIC=1 in the environment the same runs
// follow on isotropic Gaussian vectors, the hardest case for any graph
// index (each data set takes minutes to build).
#include <benchmark/benchmark.h>
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"
#include "vector/vecdb/database.h"
#include "vector/vecdb/distance.h"
#include "vector/vecdb/hnsw.h"
#include "vector/vecdb/sample_vectors.h"

namespace vecdb = corvane::vector::vecdb;

namespace {

const std::size_t kCount = [] {
  const char* text = std::getenv("VECDB_BENCH_COUNT");
  const long n = text ? std::atol(text) : 0;
  return n >= 1000 ? static_cast<std::size_t>(n) : std::size_t{100000};
}();
constexpr std::size_t kDim = 768;
constexpr std::size_t kBatch = 1000;
constexpr std::size_t kQueries = 1000;
constexpr std::size_t kRecallQueries = 200;
constexpr std::size_t kK = 10;

struct DataSet {
  std::vector<std::vector<float>> data;
  std::vector<std::vector<float>> queries;   // drawn like the data, not among it
  std::vector<float> units;                  // the data normalised, for the exact search
  std::vector<std::set<std::string>> truth;  // exact top k of the first kRecallQueries
  corvane::test::TempDir dir;
  std::filesystem::path path;
  double build_seconds = 0;
  double recall = 0;  // of the database's search, once BM_Search ran
  // The reference library's build of the same vectors, and its saved index.
  std::unique_ptr<hnswlib::InnerProductSpace> ref_space;
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> ref;
  std::filesystem::path ref_path;
  double ref_build_seconds = 0;
};

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

const vecdb::Settings& bench_settings() {
  static const vecdb::Settings settings{.dimension = kDim, .max_elements = std::max<std::size_t>(kCount, 100000)};
  return settings;
}

std::vector<float> unit(const std::vector<float>& v) {
  std::vector<float> out(v.size());
  (void)vecdb::normalise_into(v, out);
  return out;
}

std::vector<std::size_t> exact_top_k(const DataSet& s, const std::vector<float>& query) {
  const auto q = unit(query);
  std::vector<std::pair<float, std::size_t>> scored(s.data.size());
  for (std::size_t i = 0; i < s.data.size(); ++i) scored[i] = {-vecdb::dot(q.data(), &s.units[i * kDim], kDim), i};
  std::partial_sort(scored.begin(), scored.begin() + kK, scored.end());
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < kK; ++i) out.push_back(scored[i].second);
  return out;
}

DataSet& data_set(std::size_t latent) {
  static std::map<std::size_t, std::unique_ptr<DataSet>> sets;
  auto& slot = sets[latent];
  if (slot) return *slot;
  slot = std::make_unique<DataSet>();
  DataSet& s = *slot;
  vecdb::sample::Vectors gen(kDim, latent, 42);
  s.data.reserve(kCount);
  s.units.reserve(kCount * kDim);
  for (std::size_t i = 0; i < kCount; ++i) {
    s.data.push_back(gen.next());
    const auto u = unit(s.data.back());
    s.units.insert(s.units.end(), u.begin(), u.end());
  }
  for (std::size_t i = 0; i < kQueries; ++i) s.queries.push_back(gen.next());
  for (std::size_t i = 0; i < kRecallQueries; ++i) {
    std::set<std::string> ids;
    for (const auto at : exact_top_k(s, s.queries[i])) ids.insert(std::to_string(at));
    s.truth.push_back(std::move(ids));
  }
  s.path = s.dir / "bench.db";
  s.ref_path = s.dir / "reference.bin";
  return s;
}

// Builds the file once per data set; an empty text when it is there.
std::string build(DataSet& s) {
  if (s.build_seconds > 0) return {};
  auto db = vecdb::Database::open_or_create(s.path, bench_settings());
  if (!db) return db.error().to_string();
  const auto start = Clock::now();
  std::vector<vecdb::Entry> batch;
  for (std::size_t i = 0; i < kCount; ++i) {
    batch.push_back(vecdb::Entry{std::to_string(i), s.data[i], R"({"source":"bench"})"});
    if (batch.size() == kBatch || i + 1 == kCount) {
      if (auto r = db->insert_batch(batch); !r) return r.error().to_string();
      batch.clear();
    }
  }
  s.build_seconds = seconds_since(start);
  return {};
}

// The reference library's graph of the same unit vectors, built once and
// saved beside the database.
void build_reference(DataSet& s) {
  if (s.ref) return;
  s.ref_space = std::make_unique<hnswlib::InnerProductSpace>(kDim);
  const auto start = Clock::now();
  s.ref = std::make_unique<hnswlib::HierarchicalNSW<float>>(s.ref_space.get(), kCount, 16, 100);
  for (std::size_t i = 0; i < kCount; ++i) s.ref->addPoint(&s.units[i * kDim], i);
  s.ref_build_seconds = seconds_since(start);
  s.ref->saveIndex(s.ref_path.native());
}

double file_mb(const std::filesystem::path& path) {
  return static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

const char* name_of(std::size_t latent) { return latent == 0 ? "isotropic" : "mixed"; }

void BM_Build(benchmark::State& state) {
  const auto latent = static_cast<std::size_t>(state.range(0));
  DataSet& s = data_set(latent);
  for (auto _ : state) {
    if (auto problem = build(s); !problem.empty()) {
      state.SkipWithError(problem.c_str());
      return;
    }
  }
  build_reference(s);
  state.SetLabel(name_of(latent));
  state.counters["build_s"] = s.build_seconds;
  state.counters["inserts_per_s"] = static_cast<double>(kCount) / s.build_seconds;
  state.counters["file_MB"] = file_mb(s.path);
  state.counters["ref_build_s"] = s.ref_build_seconds;
  state.counters["ref_file_MB"] = file_mb(s.ref_path);
  state.counters["build_x_ref"] = s.build_seconds / s.ref_build_seconds;
  state.counters["size_x_ref"] = file_mb(s.path) / file_mb(s.ref_path);
}

// Our graph alone, in memory, from the same vectors in the same order.
void BM_GraphBuild(benchmark::State& state) {
  const auto latent = static_cast<std::size_t>(state.range(0));
  DataSet& s = data_set(latent);
  build_reference(s);
  double secs = 0;
  for (auto _ : state) {
    vecdb::Hnsw graph(vecdb::HnswParams{kDim, 16, 32, 100});
    graph.reserve(kCount);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < kCount; ++i) {
      graph.insert(static_cast<std::int64_t>(i) + 1, vecdb::level_for(std::to_string(i), 16),
                   std::span(&s.units[i * kDim], kDim));
    }
    secs = seconds_since(start);
    benchmark::DoNotOptimize(graph);
  }
  state.SetLabel(name_of(latent));
  state.counters["graph_build_s"] = secs;
  state.counters["ref_build_s"] = s.ref_build_seconds;
  state.counters["graph_x_ref"] = secs / s.ref_build_seconds;
}

// From opening the built file to the first hit, as after a restart (the
// file in the page cache), beside loading the reference's saved index and
// searching it once; the fastest of the iterations of each.
void BM_Reopen(benchmark::State& state) {
  const auto latent = static_cast<std::size_t>(state.range(0));
  DataSet& s = data_set(latent);
  if (auto problem = build(s); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  build_reference(s);
  double best = 1e9;
  double ref_best = 1e9;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      auto db = vecdb::Database::open(s.path, bench_settings());
      const auto hits = db ? db->search(s.queries[0], kK) : std::unexpected(db.error());
      if (!hits || hits->empty()) {
        state.SkipWithError("cannot open the benchmark file");
        return;
      }
      best = std::min(best, seconds_since(start));
    }
    start = Clock::now();
    {
      hnswlib::HierarchicalNSW<float> ref(s.ref_space.get(), s.ref_path.native());
      ref.setEf(100);
      const auto q = unit(s.queries[0]);
      auto top = ref.searchKnn(q.data(), kK);
      benchmark::DoNotOptimize(top);
      ref_best = std::min(ref_best, seconds_since(start));
    }
  }
  state.SetLabel(name_of(latent));
  state.counters["reopen_ms"] = best * 1e3;
  state.counters["ref_reopen_ms"] = ref_best * 1e3;
  state.counters["reopen_x_ref"] = best / ref_best;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_Search(benchmark::State& state) {
  const auto latent = static_cast<std::size_t>(state.range(0));
  DataSet& s = data_set(latent);
  if (auto problem = build(s); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  // A fresh connection, so the index comes from the file as it would after
  // a restart; the load is reported, not timed as a search.
  const auto load_start = Clock::now();
  auto db = vecdb::Database::open(s.path, bench_settings());
  if (!db || !db->search(s.queries[0], kK)) {
    state.SkipWithError("cannot open the benchmark file");
    return;
  }
  const double load_s = seconds_since(load_start);

  std::vector<double> ms;
  std::size_t q = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    auto hits = db->search(s.queries[q % kQueries], kK);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    benchmark::DoNotOptimize(hits);
    ++q;
  }
  std::size_t found = 0;
  for (std::size_t i = 0; i < kRecallQueries; ++i) {
    const auto hits = db->search(s.queries[i], kK);
    if (!hits) continue;
    for (const auto& h : *hits) found += s.truth[i].count(h.id);
  }
  s.recall = static_cast<double>(found) / static_cast<double>(kRecallQueries * kK);
  state.SetLabel(name_of(latent));
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["recall@10"] = s.recall;
  state.counters["index_load_s"] = load_s;
}

// The reference's search at the smallest breadth whose recall reaches the
// database's (or its widest, when none does), over the same queries.
void BM_RefSearch(benchmark::State& state) {
  const auto latent = static_cast<std::size_t>(state.range(0));
  DataSet& s = data_set(latent);
  build_reference(s);
  std::vector<std::vector<float>> units;
  for (const auto& q : s.queries) units.push_back(unit(q));
  std::size_t ef = 0;
  double recall = 0;
  for (const std::size_t breadth : {10, 16, 24, 32, 48, 64, 80, 100, 128, 160, 200, 256, 320, 400}) {
    ef = breadth;
    s.ref->setEf(ef);
    std::size_t found = 0;
    for (std::size_t i = 0; i < kRecallQueries; ++i) {
      auto top = s.ref->searchKnn(units[i].data(), kK);
      for (; !top.empty(); top.pop()) found += s.truth[i].count(std::to_string(top.top().second));
    }
    recall = static_cast<double>(found) / static_cast<double>(kRecallQueries * kK);
    if (recall >= s.recall) break;
  }
  std::vector<double> ms;
  std::size_t q = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    auto top = s.ref->searchKnn(units[q % kQueries].data(), kK);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    benchmark::DoNotOptimize(top);
    ++q;
  }
  state.SetLabel(name_of(latent));
  state.counters["ef"] = static_cast<double>(ef);
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["recall@10"] = recall;
}

// The baseline: an exact scan of the same normalised vectors.
void BM_ExactSearch(benchmark::State& state) {
  const auto latent = static_cast<std::size_t>(state.range(0));
  DataSet& s = data_set(latent);
  std::vector<double> ms;
  std::size_t q = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    auto top = exact_top_k(s, s.queries[q % kQueries]);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    benchmark::DoNotOptimize(top);
    ++q;
  }
  state.SetLabel(name_of(latent));
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}

// The built file of the data set through a fresh connection, its index
// loaded; none (the run marked skipped) when that fails.
std::optional<vecdb::Database> open_built(benchmark::State& state, DataSet& s) {
  if (auto problem = build(s); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    return std::nullopt;
  }
  auto db = vecdb::Database::open(s.path, bench_settings());
  if (!db || !db->search(s.queries[0], kK)) {
    state.SkipWithError("cannot open the benchmark file");
    return std::nullopt;
  }
  return std::move(*db);
}

// Deletes run after the searches: they change the file. Entries from the
// top of the id range, so that the two runs never delete the same ones.
void BM_DeleteBatch(benchmark::State& state) {
  const auto latent = static_cast<std::size_t>(state.range(0));
  DataSet& s = data_set(latent);
  auto db = open_built(state, s);
  if (!db) return;
  constexpr std::size_t kDeleted = 1000;
  std::size_t next = kCount;
  double ms = 0;
  std::size_t removed = 0;
  for (auto _ : state) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < kDeleted; ++i) ids.push_back(std::to_string(--next));
    const auto t = std::chrono::steady_clock::now();
    auto gone = db->remove_batch(ids);
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    if (!gone) {
      state.SkipWithError(gone.error().to_string().c_str());
      return;
    }
    removed += *gone;
  }
  state.SetLabel(name_of(latent));
  state.counters["entries"] = static_cast<double>(removed);
  state.counters["total_ms"] = ms / static_cast<double>(state.iterations());
  state.counters["per_entry_ms"] = ms / static_cast<double>(removed);
}

// The baseline: the same kind of entries, each removed on its own.
void BM_DeleteOneByOne(benchmark::State& state) {
  const auto latent = static_cast<std::size_t>(state.range(0));
  DataSet& s = data_set(latent);
  auto db = open_built(state, s);
  if (!db) return;
  std::vector<double> ms;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string id = std::to_string(next++);
    const auto t = std::chrono::steady_clock::now();
    auto gone = db->remove(id);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    if (!gone || !*gone) {
      state.SkipWithError("an entry could not be removed");
      return;
    }
  }
  double total = 0;
  for (const double m : ms) total += m;
  state.SetLabel(name_of(latent));
  state.counters["per_entry_ms"] = total / static_cast<double>(ms.size());
  state.counters["p99_ms"] = percentile(ms, 0.99);
}

void register_all(std::int64_t latent) {
  benchmark::RegisterBenchmark("BM_Build", BM_Build)->Arg(latent)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_GraphBuild", BM_GraphBuild)->Arg(latent)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_Reopen", BM_Reopen)->Arg(latent)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Search", BM_Search)->Arg(latent)->Iterations(2000)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_RefSearch", BM_RefSearch)
      ->Arg(latent)
      ->Iterations(2000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ExactSearch", BM_ExactSearch)
      ->Arg(latent)
      ->Iterations(100)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_DeleteBatch", BM_DeleteBatch)
      ->Arg(latent)
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_DeleteOneByOne", BM_DeleteOneByOne)
      ->Arg(latent)
      ->Iterations(100)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  register_all(32);
  if (const char* iso = std::getenv("VECDB_BENCH_ISOTROPIC"); iso && std::string_view(iso) == "1") register_all(0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
