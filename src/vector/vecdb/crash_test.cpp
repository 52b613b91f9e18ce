// A writer killed at random moments must leave a file that opens, loads its
// index and holds only whole batches.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "testing/temp_dir.h"
#include "vector/vecdb/database.h"
#include "vector/vecdb/sample_vectors.h"

namespace corvane::vector::vecdb {
namespace {

constexpr std::size_t kDim = 32;
constexpr int kBatch = 40;
constexpr int kMaxBatches = 300;

// Batch b adds the entries of batch b and rewrites those of batch b - 2
// (new vectors, new metadata), so every commit changes old graph nodes too.
std::vector<float> vector_of(int batch, int i, int rev) {
  return sample::Vectors(kDim, 4, static_cast<std::uint64_t>(batch) * 1000 + i * 7 + rev * 100000ull).next();
}
std::string id_of(int batch, int i) { return fmt::format("b{:05}-{:02}", batch, i); }
std::string metadata_of(int batch, int rev) { return fmt::format(R"({{"batch":{},"rev":{}}})", batch, rev); }

std::vector<Entry> batch_entries(int b) {
  std::vector<Entry> out;
  for (int i = 0; i < kBatch; ++i) out.push_back(Entry{id_of(b, i), vector_of(b, i, b), metadata_of(b, b)});
  if (b >= 2)
    for (int i = 0; i < kBatch; ++i)
      out.push_back(Entry{id_of(b - 2, i), vector_of(b - 2, i, b), metadata_of(b - 2, b)});
  return out;
}

[[noreturn]] void run_writer(const std::filesystem::path& path) {
  auto db = Database::open_or_create(path, Settings{.dimension = kDim});
  if (!db) _exit(2);
  auto ids = db->list_ids();
  if (!ids) _exit(3);
  for (int b = static_cast<int>(ids->size()) / kBatch; b < kMaxBatches; ++b)
    if (!db->insert_batch(batch_entries(b))) _exit(4);
  pause();
  _exit(0);
}

// The number of whole batches in the file; fails the test on anything else.
int check_file(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return 0;
  auto db = Database::open(path, Settings{.dimension = kDim});
  EXPECT_TRUE(db) << db.error().to_string();
  if (!db) return -1;
  const auto ids = db->list_ids();
  EXPECT_TRUE(ids) << ids.error().to_string();
  if (!ids) return -1;
  std::map<int, int> per_batch;
  for (const auto& id : *ids) ++per_batch[std::stoi(id.substr(1, 5))];
  const int batches = static_cast<int>(per_batch.size());
  for (const auto& [b, n] : per_batch) {
    EXPECT_LT(b, batches) << "batches are missing before " << b;
    EXPECT_EQ(n, kBatch) << "batch " << b << " is partly there";
  }
  for (int b = 0; b < batches; ++b) {
    const int rev = b + 2 < batches ? b + 2 : b;
    for (int i = 0; i < kBatch; ++i) {
      const auto e = db->get(id_of(b, i));
      EXPECT_TRUE(e && *e) << id_of(b, i);
      if (!e || !*e) return -1;
      EXPECT_EQ((*e)->metadata, metadata_of(b, rev)) << id_of(b, i);
      EXPECT_EQ((*e)->vector, vector_of(b, i, rev)) << id_of(b, i);
    }
  }
  // The index loads (every link checked) and finds stored vectors.
  for (int b = 0; b < batches; b += 7) {
    const int rev = b + 2 < batches ? b + 2 : b;
    const auto hits = db->search(vector_of(b, 3, rev), 1);
    EXPECT_TRUE(hits && hits->size() == 1) << (hits ? "no hit" : hits.error().to_string());
    if (hits && !hits->empty()) {
      EXPECT_NEAR((*hits)[0].score, 1.0f, 1e-4);
    }
  }
  return batches;
}

TEST(VecdbCrash, KilledWritersLeaveWholeBatches) {
  test::TempDir dir;
  const auto path = dir / "crash.db";
  std::mt19937 rng(20240501);
  // Kills come at random within the first `max_delay_ms`; a round that
  // commits nothing widens the window, so slow builds (sanitizers, a loaded
  // machine) still get writers killed after real progress.
  int max_delay_ms = 120;
  int batches = 0;
  int kills_mid_run = 0;
  // At least 30 rounds; slow builds (sanitizers) commit fewer batches per
  // round, so go on until the writers were killed often enough while they
  // had made progress.
  for (int round = 0; round < 300 && batches < kMaxBatches; ++round) {
    if (round >= 30 && kills_mid_run >= 15 && batches >= 20) break;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) run_writer(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, max_delay_ms)(rng)));
    int status = 0;
    const bool still_running = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ASSERT_TRUE(still_running || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "writer failed: " << status;
    kills_mid_run += still_running;
    const int now = check_file(path);
    ASSERT_GE(now, batches) << "round " << round << " lost committed batches";
    if (now == batches) max_delay_ms += 40;
    batches = now;
  }
  EXPECT_GE(kills_mid_run, 15);
  EXPECT_GE(batches, 20);
}

}  // namespace
}  // namespace corvane::vector::vecdb
