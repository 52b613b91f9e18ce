#include "state/upload_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "log/log.h"
#include "state/state_log.h"
#include "util/text.h"

namespace corvane::state {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// `inner` is `outer` or lies below it (both canonical).
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

util::Error os_error(std::string_view what, const fs::path& path, int err) {
  return util::Error(fmt::format("{} {}: {}", what, util::display_path(path), std::strerror(err)));
}

// Closes the descriptor on every way out.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

std::expected<std::string, util::Error> read_regular_file(const fs::path& path, std::uint64_t cap) {
  // Not following a link and not blocking on a FIFO: the stored file is a
  // plain file the store wrote, anything else is refused.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(os_error("open", path, errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(os_error("fstat", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(util::Error(fmt::format("{} is not a regular file", util::display_path(path))));
  }
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    return std::unexpected(util::Error(
        fmt::format("{} is {} bytes, over the limit of {} bytes", util::display_path(path), st.st_size, cap)));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("read", path, errno));
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > cap) {
      return std::unexpected(util::Error(fmt::format("{} grew past the limit of {} bytes while it was read",
                                                     util::display_path(path), cap)));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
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
  return read_regular_file(real_dir / file->filename(), std::uint64_t{limits.max_file_mb} * kMiB);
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
