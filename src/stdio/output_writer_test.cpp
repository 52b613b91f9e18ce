/*
 * Drives the writer through a one-worker runtime against a small pipe, a small socket buffer and a
 * regular file. Coroutines write or wait for the report of a gone reader, while the test thread
 * plays the reader: it stalls, then drains, or closes its end. The checks cover the bytes, their
 * count and that report.
 */
#include "stdio/output_writer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "runtime/timeout.h"
#include "testing/temp_dir.h"

namespace corvane::stdio {
namespace {

using namespace std::chrono_literals;

// A writing end and its reading end, of the kinds a client may give.
struct Ends {
  const char* kind;
  int out = -1;
  int in = -1;
  Ends(const Ends&) = delete;
  explicit Ends(const char* k) : kind(k) {
    int fd[2] = {-1, -1};
    if (std::string_view(kind) == "pipe") {
      EXPECT_EQ(::pipe2(fd, O_CLOEXEC), 0);
      // Room for far less than the 1 MiB written below, so most of a text has to go through the
      // writer's thread.
      EXPECT_GT(::fcntl(fd[1], F_SETPIPE_SZ, 4096), 0);
      in = fd[0], out = fd[1];
    } else {
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
      const int small = 4096;
      ::setsockopt(fd[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      in = fd[0], out = fd[1];
    }
  }
  ~Ends() {
    close_in();
    if (out >= 0) ::close(out);
  }
  void close_in() {
    if (in >= 0) ::close(in);
    in = -1;
  }
  // Surplus bytes already waiting are returned too, and so fail the comparison; an end of input or
  // an error gives fewer than n.
  std::string read_exactly(std::size_t n) const {
    std::string got;
    char buffer[65536];
    while (got.size() < n) {
      const ssize_t r = ::read(in, buffer, sizeof buffer);
      if (r <= 0) break;
      got.append(buffer, static_cast<std::size_t>(r));
    }
    return got;
  }
};

// Whole, or in pieces of uneven sizes (empty ones among them), more than
// one vectored write takes at a time.
runtime::Awaitable<bool> write_bytes(std::shared_ptr<OutputWriter> out, std::string bytes, bool in_pieces = false) {
  if (!in_pieces) {
    auto written = co_await out->write(bytes);
    co_return written.has_value();
  }
  auto owner = std::make_shared<const std::string>(std::move(bytes));
  std::vector<std::string_view> pieces;
  const std::string_view all = *owner;
  for (std::size_t at = 0, i = 0; at < all.size(); ++i) {
    // Each fifth piece is empty, the first included; the others hold 1 to 700 bytes: i = 1 gives
    // 38, i = 2 gives 75. The minimum cuts the last to what is left.
    const std::size_t n = std::min(all.size() - at, i % 5 == 0 ? std::size_t{0} : (i * 37) % 700 + 1);
    pieces.push_back(all.substr(at, n));
    at += n;
  }
  EXPECT_GT(pieces.size(), 2000u);
  // The views and the string they point into share one owner, because the writer's thread may
  // still use both after the first attempt. Moving the shared pointer leaves the string in place,
  // so the views stay valid.
  auto held = std::make_shared<std::pair<std::shared_ptr<const std::string>, std::vector<std::string_view>>>(
      std::move(owner), std::move(pieces));
  auto written = co_await out->write(held->second, held);
  co_return written.has_value();
}

runtime::Awaitable<bool> reported_gone(std::shared_ptr<OutputWriter> out) {
  auto gone = out->gone();
  auto got = co_await runtime::timeout(20s, gone.receive());
  // True needs all three: an answer in time, a value rather than a closed channel, and that value
  // being true.
  co_return got&&* got&&** got;
}

// One worker: a write that waited on the reader in it would stop the rest.
class OutputWriterTest : public testing::Test {
 protected:
  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1}};
};

TEST_F(OutputWriterTest, AReaderThatStopsReadingHoldsUpOnlyItsWriteAndLosesNothing) {
  for (const auto& [kind, in_pieces] :
       {std::pair{"pipe", false}, {"socket", false}, {"pipe", true}, {"socket", true}}) {
    SCOPED_TRACE(testing::Message() << kind << (in_pieces ? " in pieces" : ""));
    Ends ends(kind);
    auto out = std::make_shared<OutputWriter>(ends.out);
    std::string bytes(1 << 20, '\0');
    // The period of 23 does not divide a power of two, so a lost block shows: dropping 4096 bytes
    // shifts the letters by 2.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
    auto writing = runtime::spawn(rt_.executor(), write_bytes(out, bytes, in_pieces));
    // The runtime's one worker goes on meanwhile.
    ASSERT_TRUE(rt_.block_on(runtime::sleep(50ms)));
    EXPECT_FALSE(writing.is_finished());
    // Reading has to come before the join, as the write cannot finish until the output is drained.
    EXPECT_EQ(ends.read_exactly(bytes.size()), bytes);
    auto wrote = rt_.block_on(writing.join());
    ASSERT_TRUE(wrote && *wrote);
    EXPECT_TRUE(**wrote);
    EXPECT_EQ(out->written(), bytes.size());
  }
}

TEST_F(OutputWriterTest, AReaderThatGoesIsReportedWithoutAWrite) {
  for (const char* kind : {"pipe", "socket"}) {
    SCOPED_TRACE(kind);
    Ends ends(kind);
    auto out = std::make_shared<OutputWriter>(ends.out);
    // Nothing is written here, so the report can only come from the thread's poll.
    ends.close_in();
    auto gone = rt_.block_on(reported_gone(out));
    ASSERT_TRUE(gone);
    EXPECT_TRUE(*gone);
  }
}

TEST_F(OutputWriterTest, ARegularFileTakesEverythingAtOnce) {
  test::TempDir dir;
  const auto path = dir / "out.txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    // The inner scope drops the test's hold on the writer before the descriptor it borrows is
    // closed.
    auto out = std::make_shared<OutputWriter>(fd);
    const std::string line(200'000, 'z');
    auto wrote = rt_.block_on(write_bytes(out, line + "\n"));
    ASSERT_TRUE(wrote);
    EXPECT_TRUE(*wrote);
  }
  ::close(fd);
  EXPECT_EQ(std::filesystem::file_size(path), 200'001u);
}

}  // namespace
}  // namespace corvane::stdio
