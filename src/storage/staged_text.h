// A conversation's new file written while its text is built: a json::Out
// over it hands each filled window straight to the temporary file that
// will replace the stored one (util::AtomicFile), so the disk is already
// writing while the rest of the text is built, and no copy of the whole
// text is held.
//
// A small text is written by the thread that builds it. Past the first
// few windows a writer (work handed to a kept thread) takes the filled windows
// in order and writes them while the builder fills the next: building and
// copying into the file then overlap, with at most kInFlight windows
// allocated. The builder waits only on a writer that has begun: one that
// no thread has begun yet it takes back, writing the windows itself, so a
// save cannot deadlock however busy the rest of the program is. One
// builder thread at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "util/file.h"
#include "util/hand_off.h"
#include "util/json/text_writer.h"

namespace corvane::storage {

class StagedText final : public util::json::Sink {
 public:
  explicit StagedText(util::AtomicFile file);
  ~StagedText();
  StagedText(const StagedText&) = delete;
  StagedText& operator=(const StagedText&) = delete;

  std::span<char> next(std::size_t filled, std::size_t least) override;

  // The file to commit, holding every byte handed over; or the first write
  // that failed (nothing after it was written). Once only, after the
  // writer's flush.
  [[nodiscard]] std::expected<util::AtomicFile, util::FileError> finish();

 private:
  // Small beside any file worth the writeback, large enough that a window
  // costs one system call among many bytes.
  static constexpr std::size_t kWindow = std::size_t{128} << 10;
  // Windows written by the builder itself before the writer starts: a
  // text this small is done before handing it over would pay off (each
  // hand-over wakes the writer).
  static constexpr std::size_t kOwnWrites = 8;
  // Windows allocated at most once the writer runs: enough that the
  // builder seldom waits, few beside a file large enough to get a writer.
  static constexpr std::size_t kInFlight = 4;

  struct Window {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t filled = 0;
  };

  // The builder's write of a filled window, or its hand-over to the writer.
  void hand_over(std::size_t filled);
  // A window of at least `least` bytes for the builder.
  Window take_window(std::size_t least);
  void write_out(const Window& window);
  void writer_loop();
  // Takes back a writer no thread has begun, writing what was queued for
  // it; false once it has begun (mu_ not held).
  bool take_writer_back();
  // Ends the writer once everything handed over is written.
  void stop_writer();

  std::optional<util::AtomicFile> file_;
  Window current_;
  std::size_t own_writes_ = 0;
  bool handed_ = false;     // a writer was handed the work
  bool no_writer_ = false;  // the writer was taken back: the builder writes

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Window> queued_;  // filled, for the writer, in order
  std::vector<Window> spare_;  // written, for the builder again
  std::size_t allocated_ = 0;  // windows made since the writer started
  bool ending_ = false;
  // Set by whoever writes; read by the builder after the writer ended.
  std::optional<util::FileError> failure_;
  util::HandedOff writer_;  // last: joined before the rest goes
};

}  // namespace corvane::storage
