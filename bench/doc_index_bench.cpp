// doc_index over a repository of 2,000 committed Markdown files that are
// already indexed: the time of one call and the git processes it starts
// (counted by a `git` on PATH that notes each start and runs the real one).
// The baseline, in the same run, is the road of one freshness check and one
// state record per file: the store's index_file called for every file
// without what the call learned of git.
#include <benchmark/benchmark.h>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "runtime/runtime.h"
#include "testing/temp_dir.h"
#include "tools/doc_index.h"
#include "vector/listing.h"
#include "vector/parse.h"
#include "vector/vector_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace vector = corvane::vector;

constexpr std::size_t kFiles = 2000;
// The fake embedder and the store's spec both take this, so the vectors served and the vectors
// stored have one width.
constexpr std::size_t kDim = 16;

// Members are built in this order and destroyed in reverse: root and count need dir first, and the
// directory goes only after the runtime, the tool and the store. canonical needs a path that
// exists, so it is applied to the directory and the new names are appended.
struct Repo {
  corvane::test::TempDir dir;
  fs::path root = fs::canonical(dir.path()) / "repo";
  fs::path count = fs::canonical(dir.path()) / "git-starts";
  vector::test::FakeEmbedder fake{kDim};
  std::shared_ptr<vector::VectorStore> store;
  std::unique_ptr<corvane::tools::DocIndexTool> tool;
  corvane::runtime::Runtime rt{corvane::runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}};
  // Empty when the setup went well. Otherwise store and tool may still be null, so both benchmarks
  // look here before they use them.
  std::string problem;
};

// The script appends one byte per start, so the file's size is the count. Before the first start
// there is no file, which reads as 0.
std::size_t git_starts(const Repo& r) {
  std::error_code ec;
  const auto size = fs::file_size(r.count, ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

// Puts a counting `git` first on PATH; false when no git is installed.
bool count_git(const Repo& r) {
  // An absolute path is needed: the script comes first on PATH, and by bare name it would find
  // itself again.
  const std::string real = [] {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
      if (fs::exists(fs::path(dir) / "git")) return (fs::path(dir) / "git").string();
    }
    return std::string();
  }();
  if (real.empty()) return false;
  const fs::path bin = r.dir / "bin";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "git");
    // exec puts the real git in the shell's place with the arguments unchanged, so the caller gets
    // git's own output and exit status.
    script << fmt::format("#!/bin/sh\nprintf x >> '{}'\nexec '{}' \"$@\"\n", r.count.string(), real);
  }
  // Without the execute bit the PATH lookup would pass over the script.
  fs::permissions(bin / "git", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + (path ? path : "")).c_str(), 1);
  return true;
}

// Built on the first call and shared by both benchmarks. The pointer is set before the setup runs,
// so a failed setup is not tried again: later calls return the same Repo with its problem.
Repo& repo() {
  static std::unique_ptr<Repo> made;
  if (made) return *made;
  made = std::make_unique<Repo>();
  Repo& r = *made;
  if (!vector::test::git_repo(r.root)) {
    r.problem = "cannot make a git repository";
    return r;
  }
  for (std::size_t i = 0; i < kFiles; ++i) {
    // 50 files in each of 40 folders: file 41 becomes docs/d01/f0041.md.
    const fs::path file = r.root / "docs" / fmt::format("d{:02}", i % 40) / fmt::format("f{:04}.md", i);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << fmt::format("# Note {}\n\nwords of note {} about topic {}\n", i, i, i % 17);
  }
  // The store's database lies inside the repository; ignored, it stays out of the commit and does
  // not show up as an untracked file.
  std::ofstream(r.root / ".gitignore") << "vectors.db\n";
  if (!vector::test::sh(r.root, "git add -A && git commit -qm docs")) {
    r.problem = "cannot commit the files";
    return r;
  }
  // Comes after the commit, so the setup's own git calls go uncounted, and before the tool's first
  // call.
  if (!count_git(r)) {
    r.problem = "no git to count";
    return r;
  }
  const auto spec = vector::test::spec_for(r.root / "vectors.db", r.fake.base_url(), kDim);
  r.store = std::make_shared<vector::VectorStore>(
      vector::VectorStore::open(spec, vector::test::embeddings_for(spec.embeddings)));
  r.tool = std::make_unique<corvane::tools::DocIndexTool>(corvane::tools::Workspace(r.root), r.store);
  // The first call indexes everything; the measured ones find it unchanged.
  auto first = r.rt.block_on(r.tool->call(R"({"path":"docs","recursive":true})"));
  if (!first || !*first) r.problem = "the first doc_index call failed";
  return r;
}

void BM_DocIndexUnchanged(benchmark::State& state) {
  Repo& r = repo();
  if (!r.problem.empty()) {
    state.SkipWithError(r.problem.c_str());
    return;
  }
  // Taken after the first indexing, so the counter holds only the requests of the measured calls.
  const std::size_t requests = r.fake.requests();
  std::size_t gits = 0;
  double seconds = 0;
  std::string answer;
  for (auto _ : state) {
    // The count is read outside the timed span, here and after the call, so reading it adds
    // nothing to the seconds.
    const std::size_t before = git_starts(r);
    const auto t = std::chrono::steady_clock::now();
    auto result = r.rt.block_on(r.tool->call(R"({"path":"docs","recursive":true})"));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    gits += git_starts(r) - before;
    if (!result || !*result) {
      state.SkipWithError("doc_index failed");
      return;
    }
    answer = **result;
  }
  const auto n = static_cast<double>(state.iterations());
  // The label is the answer up to its first full stop, or the whole answer if it has none.
  state.SetLabel(answer.substr(0, answer.find('.')));
  state.counters["files"] = kFiles;
  state.counters["seconds"] = seconds / n;
  state.counters["git_processes"] = static_cast<double>(gits) / n;
  state.counters["embedding_requests"] = static_cast<double>(r.fake.requests() - requests) / n;
}

// Every file through the store's per-file road, as doc_index ran it before.
corvane::runtime::Awaitable<std::size_t> index_one_by_one(Repo& r) {
  const vector::DbPath db = r.store->db_path_for(r.root);
  auto listed = co_await vector::git_discover_files(db.path(), r.root / "docs", true);
  // A failed listing gives 0 rather than an error, so it shows as a files counter of 0.
  if (!listed || !*listed) co_return 0;
  std::size_t unchanged = 0;
  for (const fs::path& file : **listed) {
    if (!vector::parse::is_supported(file)) continue;
    auto outcome = co_await r.store->index_file(db, file, {});
    // Changed and failed files are passed over in silence; a files counter below 2000 tells that
    // not every file was found unchanged.
    if (outcome && outcome->kind == vector::IndexOutcome::Kind::Unchanged) ++unchanged;
  }
  co_return unchanged;
}

void BM_PerFileChecksBaseline(benchmark::State& state) {
  Repo& r = repo();
  if (!r.problem.empty()) {
    state.SkipWithError(r.problem.c_str());
    return;
  }
  std::size_t gits = 0;
  std::size_t unchanged = 0;
  double seconds = 0;
  for (auto _ : state) {
    const std::size_t before = git_starts(r);
    const auto t = std::chrono::steady_clock::now();
    auto result = r.rt.block_on(index_one_by_one(r));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    gits += git_starts(r) - before;
    if (!result) {
      state.SkipWithError("the per-file road failed");
      return;
    }
    // Replaced, not summed: the counter is the last pass's number of files, while seconds and git
    // starts are averaged.
    unchanged = *result;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(unchanged);
  state.counters["seconds"] = seconds / n;
  state.counters["git_processes"] = static_cast<double>(gits) / n;
}

}  // namespace

// The fixed count keeps the library from choosing one by timing; the averages above divide by 3
// here and by 1 for the baseline.
BENCHMARK(BM_DocIndexUnchanged)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_PerFileChecksBaseline)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
