// The vector database at the size a profile store may reach: 100,000 vectors
// of 768 values. Reports the time to build the file in batches, search
// latency (p50, p99) for k = 10, and recall@10 against an exact search over
// the same vectors, whose latency is the baseline; then deleting 1,000
// entries in one batch, total and per entry, beside deleting entries one by
// one (a transaction and a pass over the graph each), the baseline.
//
// The data: "mixed" vectors, a random mix of 32 directions plus noise,
// spread like text embeddings, which fill far fewer directions than their
// dimension. With VECDB_BENCH_ISOTROPIC=1 in the environment the same runs
// follow on isotropic Gaussian vectors, the hardest case for any graph
// index (each data set takes minutes to build).
#include <benchmark/benchmark.h>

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
#include "vector/vecdb/sample_vectors.h"

namespace vecdb = corvane::vector::vecdb;

namespace {

constexpr std::size_t kCount = 100000;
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
};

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
  return s;
}

// Builds the file once per data set; an empty text when it is there.
std::string build(DataSet& s) {
  if (s.build_seconds > 0) return {};
  auto db = vecdb::Database::open_or_create(s.path, vecdb::Settings{.dimension = kDim});
  if (!db) return db.error().to_string();
  const auto start = std::chrono::steady_clock::now();
  std::vector<vecdb::Entry> batch;
  for (std::size_t i = 0; i < kCount; ++i) {
    batch.push_back(vecdb::Entry{std::to_string(i), s.data[i], R"({"source":"bench"})"});
    if (batch.size() == kBatch || i + 1 == kCount) {
      if (auto r = db->insert_batch(batch); !r) return r.error().to_string();
      batch.clear();
    }
  }
  s.build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {};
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
  state.SetLabel(name_of(latent));
  state.counters["build_s"] = s.build_seconds;
  state.counters["inserts_per_s"] = static_cast<double>(kCount) / s.build_seconds;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(s.path)) / 1e6;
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
  const auto load_start = std::chrono::steady_clock::now();
  auto db = vecdb::Database::open(s.path, vecdb::Settings{.dimension = kDim});
  if (!db || !db->search(s.queries[0], kK)) {
    state.SkipWithError("cannot open the benchmark file");
    return;
  }
  const double load_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count();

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
  state.SetLabel(name_of(latent));
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["recall@10"] = static_cast<double>(found) / static_cast<double>(kRecallQueries * kK);
  state.counters["index_load_s"] = load_s;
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
  auto db = vecdb::Database::open(s.path, vecdb::Settings{.dimension = kDim});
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
  benchmark::RegisterBenchmark("BM_Search", BM_Search)->Arg(latent)->Iterations(2000)->Unit(benchmark::kMillisecond);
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
