#include "state/upload_store.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "log/log.h"
#include "state/state_log.h"
#include "util/file.h"
#include "util/text.h"

namespace corvane::state {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// `inner` is `outer` or lies below it (both canonical).
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

}  // namespace

fs::path UploadStore::conversation_dir(const util::Uuid& convo) const { return root / convo.to_string(); }

std::optional<fs::path> UploadStore::path(const storage::Attachment& attachment) const {
  if (!is_plain_component(attachment.name)) return std::nullopt;
  return conversation_dir(attachment.convo) / attachment.id.to_string() / attachment.name;
}

std::expected<std::string, util::Error> UploadStore::read(const storage::Attachment& attachment) const {
  const std::optional<fs::path> file = path(attachment);
  if (!file) return std::unexpected(util::Error("the attachment's name is not a plain file name"));
  // The folders on the way may be links; what they lead to must still be
  // inside the root.
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(util::Error(fmt::format("{}: {}", util::display_path(root), ec.message())));
  const fs::path real_dir = fs::canonical(file->parent_path(), ec);
  if (ec) {
    return std::unexpected(
        util::Error(fmt::format("{}: {}", util::display_path(file->parent_path()), ec.message())));
  }
  if (!lies_within(real_dir, real_root)) {
    return std::unexpected(util::Error(fmt::format("{} leads outside the uploads folder", util::display_path(*file))));
  }
  // Not following a link, and never waiting on a FIFO: the stored file is
  // a plain file the store wrote, anything else is refused.
  auto bytes = util::read_file(real_dir / file->filename(), std::size_t{limits.max_file_mb} * kMiB,
                               {.follow_symlinks = false});
  if (!bytes) return std::unexpected(util::Error(bytes.error().message()));
  return std::move(*bytes);
}

void UploadStore::remove_conversation(const util::Uuid& convo) const {
  std::error_code ec;
  fs::remove_all(conversation_dir(convo), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    log::warn(kLogTarget, "failed to remove upload dir convo={} error={}", convo.to_string(), ec.message());
  }
}

std::string format_upload_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string model_note(const UploadStore& uploads, std::span<const storage::Attachment> attachments) {
  if (attachments.empty()) return {};
  std::string note = "[Attached files — read them with your file tools]";
  for (const auto& attachment : attachments) {
    const std::optional<fs::path> stored = uploads.path(attachment);
    fmt::format_to(std::back_inserter(note), "\n- {} ({}, {}): {}", attachment.name, attachment.mime,
                   format_upload_size(attachment.size),
                   stored ? util::display_path(*stored) : std::string("(no stored file: not a plain file name)"));
  }
  return note;
}

}  // namespace corvane::state
