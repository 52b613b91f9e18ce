#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "storage/large_fixture.h"

namespace corvane::bench {

namespace fs = std::filesystem;

namespace {

class Reporter : public benchmark::ConsoleReporter {
 public:
  explicit Reporter(const std::function<void(const Results&)>& summary) : summary_(summary) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      Fastest result{run.GetAdjustedRealTime(), {}};
      for (const auto& [name, counter] : run.counters) result.counters.emplace(name, counter.value);
      auto [it, added] = results_.emplace(run.benchmark_name(), result);
      if (!added && result.time < it->second.time) it->second = std::move(result);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    summary_(results_);
  }

 private:
  const std::function<void(const Results&)>& summary_;
  Results results_;
};

}  // namespace

const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

std::string program(const char* built) {
  const char* chosen = std::getenv("CORVANE_BENCH_BIN");
  return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

storage::Conversation conversation_of_size(int megabytes) {
  using test::Texts;
  const std::size_t per_message =
      storage::to_pretty_json(test::conversation(1000, Texts::Typical)).size() / 1000;
  const std::size_t count = static_cast<std::size_t>(megabytes) * 1024 * 1024 / per_message;
  return test::conversation(count, Texts::Typical);
}

int run(int argc, char** argv, const std::function<void(const Results&)>& summary) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter(summary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch_dir(), ec);
  return 0;
}

}  // namespace corvane::bench
