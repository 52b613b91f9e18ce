/*
 * Gives the benchmark programs their test data, a plain file save to compare against, and a run
 * that collects results. run hands the library a console reporter that keeps the fastest
 * successful repetition per benchmark name while the table prints, then passes that map to the
 * caller's summary. The two conversation builders aim at a byte size by estimate. The scratch
 * folder is made by the first caller and removed at the end of run, after the summary.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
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
      // With repetitions the library also reports aggregate rows such as mean and stddev, which
      // are not timings of a repetition, and an errored run has no usable time.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      Fastest result{run.GetAdjustedRealTime(), {}};
      for (const auto& [name, counter] : run.counters) result.counters.emplace(name, counter.value);
      // emplace copies result, so it is still whole for the move below when the name is already
      // there. Repetitions of 12, 10 and 11 store 12, then 10, and 11 changes nothing.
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
  // Borrowed, not copied: the function must outlive the reporter, as it does in run, whose caller
  // holds it for the whole call.
  const std::function<void(const Results&)>& summary_;
  Results results_;
};

}  // namespace

void raw_save(const fs::path& target, std::string_view bytes) {
  // The suffix joins the file name, so a/x.json is written as a/x.json.raw-tmp in the same folder,
  // and the rename below replaces the target in one step within one file system.
  const fs::path temp = fs::path(target) += ".raw-tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data is synced before the rename, so the target's name does not come to point at bytes
  // that are not yet on disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) std::abort();
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0) std::abort();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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
  // A sample of 1000 messages gives the average cost of one in the saved JSON. At 500 bytes each,
  // 10 MB needs 10485760 / 500 = 20971 messages.
  const std::size_t per_message = storage::to_pretty_json(test::conversation(1000, Texts::Typical)).size() / 1000;
  const std::size_t count = static_cast<std::size_t>(megabytes) * 1024 * 1024 / per_message;
  storage::Conversation c = test::conversation(count, Texts::Typical);
  // As this program leaves a long conversation it saved: titled long ago,
  // its update time to the nanosecond.
  if (!c.title) c.title = "A long conversation";
  c.title_provisional = false;
  c.updated_at = util::Timestamp(c.updated_at.seconds(), 123'456'789);
  return c;
}

storage::Conversation conversation_of_tool_rounds(int megabytes) {
  using storage::Message;
  test::Seeded r(7, test::Texts::Typical);
  storage::Conversation c = test::conversation(0, test::Texts::Typical);
  c.title = "A long working session";
  c.title_provisional = false;
  const std::size_t target = static_cast<std::size_t>(megabytes) * 1024 * 1024;
  // The texts' bytes, and room for the fields around each message.
  std::size_t bytes = 0;
  std::int64_t seconds = 1'700'000'000;
  // Moves the clock on by 7 seconds a call, so times follow the order of the calls to at(): both
  // calls of a two-call response are stamped before the first result.
  const auto at = [&] { return util::Timestamp(seconds += 7, 0); };
  std::uint64_t response = 0;
  std::size_t call = 0;
  const auto add = [&](Message m, std::size_t size) {
    c.messages.push_back(std::move(m));
    bytes += size + 250;
  };
  // Checked between whole tasks, so the last one is finished and the total can pass the target; 0
  // MB gives no messages.
  while (bytes < target) {
    std::string ask = r.text(4 + r.below(12));
    add(Message{Message::User{ask, {}, false, storage::MessageSource::human(), at()}}, ask.size());
    for (std::size_t round = 3 + r.below(6); round > 0; --round) {
      ++response;
      if (r.below(2) == 0) {
        std::string preface = r.text(2 + r.below(4));
        add(Message{Message::Assistant{preface, false, storage::MessageSource::human(), {}, at(), response}},
            preface.size());
      }
      // One call a response, sometimes two; each row of a call is followed
      // by the row of its result, as the program keeps them.
      std::vector<Message::ToolCall> calls;
      for (std::size_t n = r.below(4) == 0 ? 2 : 1; n > 0; --n) {
        const bool read = r.below(3) != 0;
        const std::string id = "call_" + std::to_string(++call);
        const std::string arguments =
            read ? R"({"path":"src/module_)" + std::to_string(r.below(400)) + R"(.cpp"})"
                 : R"({"command":"grep -rn \"item_)" + std::to_string(r.below(90)) + R"(\" src | head -n 80"})";
        calls.push_back(Message::ToolCall{
            read ? "file_read" : "bash", arguments, id, false, storage::MessageSource::human(), {}, at(), response});
      }
      for (const auto& tool_call : calls) {
        add(Message{tool_call}, tool_call.arguments.size());
        // A file of 2 to 24 KB, or a command's few KB.
        const bool read = tool_call.tool_name == "file_read";
        std::string result = r.text(read ? 80 + r.below(900) : 20 + r.below(300));
        // The result row stores the arguments again, so they count a second time.
        add(Message{Message::ToolResult{tool_call.tool_name, tool_call.arguments, result, tool_call.call_id, false,
                                        storage::MessageSource::human(), at()}},
            result.size() + tool_call.arguments.size());
      }
    }
    ++response;
    std::string answer = r.text(12 + r.below(50));
    add(Message{Message::Assistant{answer, false, storage::MessageSource::human(), {}, at(), response}}, answer.size());
  }
  c.metadata.message_count = c.messages.size();
  c.updated_at = util::Timestamp(c.updated_at.seconds(), 123'456'789);
  return c;
}

int run(int argc, char** argv, const std::function<void(const Results&)>& summary) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter(summary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  // The error code keeps a failed removal from throwing, and the status stays 0.
  fs::remove_all(scratch_dir(), ec);
  return 0;
}

}  // namespace corvane::bench
