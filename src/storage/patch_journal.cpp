/*
 * Patches a file in place so that an interrupted save can be finished later. patch_in_place writes
 * the whole patch to a hidden journal beside the file and syncs it, then changes and syncs the
 * file, then empties the journal. A journal that still holds a patch is replayed by settle_patch
 * or by the next patch_in_place, and dropped if it is cut short or was written for another inode.
 * Both take an exclusive flock on the patched file before they replay anything.
 */
#include "storage/patch_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "log/log.h"
#include "util/expected.h"
#include "util/sha256.h"

namespace corvane::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "corvane::storage::patch_journal";
constexpr std::string_view kMagic = "corvane-patch 1\n";
constexpr std::string_view kSuffix = ".patch";
constexpr std::size_t kDigest = 64;  // hexadecimal SHA-256
// Larger than any patch of a file the storage reads (256 MiB).
constexpr std::uint64_t kMaxJournal = (std::uint64_t{256} << 20) + (std::uint64_t{1} << 20);

util::Error os_failure(std::string_view call, const fs::path& path, int err) {
  return util::Error(util::os_error_text(err)).wrap(fmt::format("{} {}", call, util::display_path(path)));
}

std::expected<void, util::Error> lock(const util::Fd& fd, int how, const fs::path& path) {
  while (::flock(fd.get(), how) != 0) {
    if (errno != EINTR) return std::unexpected(os_failure("lock", path, errno));
  }
  return {};
}

// pwrite may take fewer bytes than asked: if 4 of 10 are taken at offset 100, the loop goes on
// with 6 at 104. Zero counts as EIO, as the loop would otherwise never advance.
std::expected<void, util::Error> write_at(const util::Fd& fd, std::string_view bytes, std::uint64_t offset,
                                          const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(os_failure("write", path, n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, util::Error> resize(const util::Fd& fd, std::uint64_t size, const fs::path& path) {
  while (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return std::unexpected(os_failure("truncate", path, errno));
  }
  return {};
}

std::expected<void, util::Error> sync_data(const util::Fd& fd, const fs::path& path) {
  if (::fdatasync(fd.get()) != 0) return std::unexpected(os_failure("sync", path, errno));
  return {};
}

// Eight bytes in the machine's own byte order, as Reader::number takes them back.
void put_number(std::string& out, std::uint64_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

// Reads numbers and stretches off the front of a journal's bytes; any read
// past the end makes it fail for good.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  std::optional<std::uint64_t> number() {
    std::uint64_t value = 0;
    if (rest_.size() < sizeof value) return std::nullopt;
    std::memcpy(&value, rest_.data(), sizeof value);
    rest_.remove_prefix(sizeof value);
    return value;
  }
  // The length is compared before it is narrowed, so one read from the bytes cannot reach past the
  // end. The view points into the caller's buffer, which is why decode copies each region.
  std::optional<std::string_view> bytes(std::uint64_t n) {
    if (rest_.size() < n) return std::nullopt;
    const std::string_view out = rest_.substr(0, static_cast<std::size_t>(n));
    rest_.remove_prefix(static_cast<std::size_t>(n));
    return out;
  }
  [[nodiscard]] bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

struct Decoded {
  FileIdentity target;
  FilePatch patch;
};

// None unless the bytes are one whole journal.
std::optional<Decoded> decode(std::string_view bytes) {
  if (bytes.size() < kMagic.size() + kDigest || !bytes.starts_with(kMagic)) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - kDigest);
  // The digest covers all that precedes it, magic included, so a partly written journal is refused
  // before its numbers are used.
  if (util::sha256_hex(body) != bytes.substr(body.size())) return std::nullopt;
  Reader in(body.substr(kMagic.size()));
  Decoded out;
  const auto device = in.number();
  const auto inode = in.number();
  const auto size = in.number();
  const auto count = in.number();
  if (!device || !inode || !size || !count) return std::nullopt;
  out.target = {static_cast<dev_t>(*device), static_cast<ino_t>(*inode)};
  out.patch.size = *size;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto offset = in.number();
    const auto length = offset ? in.number() : std::nullopt;
    const auto region = length ? in.bytes(*length) : std::nullopt;
    // Written without offset + length, which could wrap: for a size of 100 and a length of 30 the
    // offset may be at most 70.
    if (!region || *length > *size || *offset > *size - *length) return std::nullopt;
    out.patch.regions.push_back({*offset, std::string(*region)});
  }
  if (!in.done()) return std::nullopt;
  return out;
}

// Offsets are absolute and the size is set last, so a second run over the same file gives the same
// bytes. A half-applied patch can therefore be replayed from its start.
std::expected<void, util::Error> apply(const util::Fd& file, const FilePatch& patch, const fs::path& path) {
  for (const auto& region : patch.regions) TRY(write_at(file, region.bytes, region.offset, path));
  TRY(resize(file, patch.size, path));
  return sync_data(file, path);
}

std::expected<std::string, util::Error> read_journal(const util::Fd& journal, const fs::path& path) {
  struct stat st {};
  if (::fstat(journal.get(), &st) != 0) return std::unexpected(os_failure("fstat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_failure("open", path, EINVAL));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxJournal) return std::string{};  // none this program wrote: dropped like a torn one
  std::string bytes(static_cast<std::size_t>(size), '\0');
  auto got = util::read_full(journal, std::as_writable_bytes(std::span(bytes)), path);
  if (!got) return std::unexpected(util::to_error(got.error()));
  bytes.resize(*got);
  return bytes;
}

// With the file's exclusive lock held.
std::expected<void, util::Error> settle_locked(const util::Fd& journal, const fs::path& journal_path,
                                               const util::Fd& file, const fs::path& path) {
  const std::string bytes = TRY(read_journal(journal, journal_path));
  if (bytes.empty()) return {};
  const std::optional<Decoded> decoded = decode(bytes);
  // The journal is found by name but bound to device and inode: a file renamed over the old one
  // may have other content, which these offsets would not fit.
  const FileIdentity here = TRY(identity_of(file.get()));
  if (!decoded) {
    log::warn(kTarget, "Dropping the cut-short patch journal of {}", util::display_path(path));
  } else if (decoded->target != here) {
    log::warn(kTarget, "Dropping a patch journal written for an earlier file {}", util::display_path(path));
  } else {
    log::info(kTarget, "Completing an interrupted save of {}", util::display_path(path));
    TRY(apply(file, decoded->patch, path));
  }
  // Reached only once apply has synced the file, or when the journal is dropped; a failed replay
  // returns earlier and keeps the journal for another try.
  TRY(resize(journal, 0, journal_path));
  return sync_data(journal, journal_path);
}

}  // namespace

std::expected<FileIdentity, util::Error> identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(util::Error(util::os_error_text(errno)).wrap("fstat"));
  return FileIdentity{st.st_dev, st.st_ino};
}

fs::path patch_journal_of(const fs::path& file) {
  return file.parent_path() / ("." + file.filename().string() + std::string(kSuffix));
}

bool is_patch_journal_name(std::string_view name) {
  return name.size() > 1 + kSuffix.size() && name.front() == '.' && name.ends_with(kSuffix);
}

// REQUIRES: a name is_patch_journal_name accepts, or the subtraction could wrap.
// ".chat.json.patch" has 16 characters, and 16 - 1 - 6 leaves the 9 of "chat.json".
std::string patched_file_name(std::string_view journal_name) {
  return std::string(journal_name.substr(1, journal_name.size() - 1 - kSuffix.size()));
}

// Magic, device, inode, final size and region count, then offset, length and bytes for each
// region, then the digest; decode reads in this same order. With no regions that is 16 + 32 + 64 =
// 112 bytes.
std::string encode_patch_journal(const FileIdentity& target, const FilePatch& patch) {
  std::string out(kMagic);
  put_number(out, static_cast<std::uint64_t>(target.device));
  put_number(out, static_cast<std::uint64_t>(target.inode));
  put_number(out, patch.size);
  put_number(out, patch.regions.size());
  for (const auto& region : patch.regions) {
    put_number(out, region.offset);
    put_number(out, region.bytes.size());
    out += region.bytes;
  }
  out += util::sha256_hex(out);
  return out;
}

// False means nothing was changed: the path is missing, is a symbolic link or leads to another
// file than `expected`. An error while the file is being written can leave it partly patched, and
// the journal stays to complete it.
std::expected<bool, util::Error> patch_in_place(const fs::path& path, const FileIdentity& expected,
                                                const FilePatch& patch) {
  util::Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) {
    if (errno == ENOENT || errno == ELOOP) return false;
    return std::unexpected(os_failure("open", path, errno));
  }
  TRY(lock(file, LOCK_EX, path));
  if (TRY(identity_of(file.get())) != expected) return false;

  const fs::path journal_path = patch_journal_of(path);
  bool created = true;
  util::Fd journal(::open(journal_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, 0600));
  if (!journal && errno == EEXIST) {
    created = false;
    journal = util::Fd(::open(journal_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  }
  if (!journal) return std::unexpected(os_failure("open", journal_path, errno));
  // A patch cut short earlier is completed first: this one takes its bytes as they were to become.
  if (!created) TRY(settle_locked(journal, journal_path, file, path));

  const std::string bytes = encode_patch_journal(expected, patch);
  TRY(write_at(journal, bytes, 0, journal_path));
  TRY(resize(journal, bytes.size(), journal_path));
  // The journal must be on disk before the file is touched, or a power cut could leave a
  // half-patched file and nothing to complete it from.
  TRY(sync_data(journal, journal_path));
  if (created) {
    // Syncing a file does not cover its name in the directory, so a new journal could otherwise be
    // lost in a power cut.
    if (auto synced = util::sync_dir(path.parent_path()); !synced) {
      return std::unexpected(util::to_error(synced.error()));
    }
  }
  TRY(apply(file, patch, path));
  // Not synced: a journal that a power cut brings back writes what is already there.
  if (::ftruncate(journal.get(), 0) != 0) {
    log::debug(kTarget, "Could not empty {}: {}", util::display_path(journal_path), util::os_error_text(errno));
  }
  return true;
}

std::expected<void, util::Error> settle_patch(const fs::path& path) {
  const fs::path journal_path = patch_journal_of(path);
  util::Fd journal(::open(journal_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!journal) {
    if (errno == ENOENT) return {};
    return std::unexpected(os_failure("open", journal_path, errno));
  }
  struct stat st {};
  // A look without the lock, to leave early. settle_locked reads the journal again under it, so
  // one emptied in the meantime gives it nothing to do.
  if (::fstat(journal.get(), &st) == 0 && st.st_size == 0) return {};
  util::Fd file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) {
    if (errno != ENOENT) return std::unexpected(os_failure("open", path, errno));
    TRY(resize(journal, 0, journal_path));  // the file is gone, and its journal with it
    return {};
  }
  // The same lock as patch_in_place takes, so a journal that a running patch is still writing is
  // not replayed or dropped under it.
  TRY(lock(file, LOCK_EX, path));
  return settle_locked(journal, journal_path, file, path);
}

}  // namespace corvane::storage
