/*
 * Runs the reader on real pipes and checks the sequence of results: splitting, the cap, a last
 * line without a feed, stopping from another thread and a failed read. Tests that drain to the end
 * close the writing end first, since next() would otherwise wait for more input.
 */
#include "stdio/line_reader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace corvane::stdio {
namespace {

using namespace std::chrono_literals;

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    close_write();
    ::close(fds_[0]);
  }
  int read_end() const { return fds_[0]; }
  void write(std::string_view bytes) { ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void close_write() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    // Marks it closed, so the destructor does not close the same number again.
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Every result until the reader is done, as "line:<text>", "too long",
// "end", "failed".
std::vector<std::string> drain(LineReader& reader) {
  std::vector<std::string> out;
  // Lines and over-long ones go round again; the other three kinds are final and end the loop.
  for (;;) {
    auto r = reader.next();
    switch (r.kind) {
      case ReadLine::Kind::Line: out.push_back("line:" + r.text); continue;
      case ReadLine::Kind::TooLong: out.push_back("too long"); continue;
      case ReadLine::Kind::End: out.push_back("end"); return out;
      case ReadLine::Kind::Stopped: out.push_back("stopped"); return out;
      case ReadLine::Kind::Failed: out.push_back("failed"); return out;
    }
  }
}

TEST(LineReader, SplitsCapsAndKeepsALastLineWithoutFeed) {
  Pipe pipe;
  // Written before anything reads, so the whole text has to fit in the pipe. The ten digits sit
  // exactly at the cap of 10, and the run of 40,000 spans several 8192-byte reads yet must give
  // one "too long".
  pipe.write("a\nbb\r\n\n0123456789\n" + std::string(40'000, 'x') + "\nafter\nlast");
  pipe.close_write();
  LineReader reader(pipe.read_end(), 10);
  EXPECT_EQ(drain(reader), (std::vector<std::string>{"line:a", "line:bb\r", "line:", "line:0123456789", "too long",
                                                     "line:after", "line:last", "end"}));
  EXPECT_EQ(reader.next().kind, ReadLine::Kind::End);  // and again
}

TEST(LineReader, AnOverlongLastLineIsReported) {
  Pipe pipe;
  // No feed ever ends the 20 bytes, so the report has to come from the end of input.
  pipe.write("ok\n" + std::string(20, 'y'));
  pipe.close_write();
  LineReader reader(pipe.read_end(), 10);
  EXPECT_EQ(drain(reader), (std::vector<std::string>{"line:ok", "too long", "end"}));
}

TEST(LineReader, LinesArrivingInPiecesAndStopWakesAWaitingRead) {
  Pipe pipe;
  LineReader reader(pipe.read_end(), 100);
  auto first = std::async(std::launch::async, [&] { return reader.next(); });
  pipe.write("hel");
  // Gives the reader time to take "hel" alone, so the line is joined from two reads.
  std::this_thread::sleep_for(5ms);
  pipe.write("lo\nnext");
  auto got = first.get();
  EXPECT_EQ(got.kind, ReadLine::Kind::Line);
  EXPECT_EQ(got.text, "hello");
  auto waiting = std::async(std::launch::async, [&] { return reader.next(); });
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);  // "next" has no feed yet
  EXPECT_FALSE(reader.stopped());
  reader.stop();
  EXPECT_EQ(waiting.get().kind, ReadLine::Kind::Stopped);
  EXPECT_TRUE(reader.stopped());
}

TEST(LineReader, ReadFailureIsReported) {
  LineReader reader(1000, 10);  // not open: poll flags it, the read then fails
  auto r = reader.next();
  EXPECT_EQ(r.kind, ReadLine::Kind::Failed);
  EXPECT_FALSE(r.text.empty());
}

}  // namespace
}  // namespace corvane::stdio
