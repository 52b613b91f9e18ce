#include "storage/staged_text.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace corvane::storage {

StagedText::StagedText(util::AtomicFile file) : file_(std::move(file)) {}

std::span<char> StagedText::next(std::size_t filled, std::size_t least) {
  if (filled != 0 && !failure_) {
    if (auto written = file_->write(std::string_view(window_.get(), filled)); !written) {
      failure_ = std::move(written).error();
    }
  }
  if (least == 0) return {};
  if (window_size_ < least) {
    window_size_ = std::max(kWindow, least);
    window_ = std::make_unique_for_overwrite<char[]>(window_size_);
  }
  return {window_.get(), window_size_};
}

std::expected<util::AtomicFile, util::FileError> StagedText::finish() {
  if (failure_) return std::unexpected(std::move(*failure_));
  return std::move(*file_);
}

}  // namespace corvane::storage
