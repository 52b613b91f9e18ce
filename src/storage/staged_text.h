// A conversation's new file written while its text is built: a json::Out
// over it hands each filled window straight to the temporary file that
// will replace the stored one (util::AtomicFile), so the disk is already
// writing while the rest of the text is built, and no copy of the whole
// text is held. One thread at a time.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "util/file.h"
#include "util/json_out.h"

namespace corvane::storage {

class StagedText final : public util::json::Sink {
 public:
  explicit StagedText(util::AtomicFile file);

  std::span<char> next(std::size_t filled, std::size_t least) override;

  // The file to commit, holding every byte handed over; or the first write
  // that failed (nothing after it was written). Once only, after the
  // writer's flush.
  [[nodiscard]] std::expected<util::AtomicFile, util::FileError> finish();

 private:
  // Small beside any file worth the writeback, large enough that a window
  // costs one system call among many bytes.
  static constexpr std::size_t kWindow = std::size_t{128} << 10;

  std::optional<util::AtomicFile> file_;
  std::unique_ptr<char[]> window_;
  std::size_t window_size_ = 0;
  std::optional<util::FileError> failure_;
};

}  // namespace corvane::storage
