// The file layer: every file the program reads whole or replaces goes
// through here, so each system call is wrapped once, with one wording of
// its failure. Blocking calls; any thread. util sits below log, so nothing
// here logs: what a caller may want to hear about without failing (a
// directory that could not be synced) comes back through a callback.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "util/error.h"
#include "util/text.h"  // display_path

namespace corvane::util {

// Owns one file descriptor and closes it when destroyed. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  [[nodiscard]] int get() const { return fd_; }
  // Gives up ownership: the caller closes what comes back.
  [[nodiscard]] int release() noexcept;
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; close(2)'s errno, 0 on success (and when nothing was open).
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Closes `fd`, on a thread the process keeps for it, when it may be the
// last hold on a file no longer linked that has blocks: the system frees
// such a file as it closes, a tenth of a millisecond for a small file and
// milliseconds for a large one, which a caller waiting on a save need not
// spend. Anything else, or when no thread can be had (or in a forked
// child), is closed now.
void close_in_background(Fd fd);

// Why a file operation failed. Paths are kept as given; texts show them
// lossily decoded (a byte that is not UTF-8 becomes U+FFFD).
struct FileError {
  struct Os {  // a system call failed
    // "open", "fstat", "read", "write", "copy", "fchmod", "fsync", "close", "rename", "link", "mkdir", "lock"
    std::string call;
    std::filesystem::path path;
    int err = 0;
    std::filesystem::path to;  // rename's destination, empty otherwise
  };
  struct NotRegular {  // read_file met something other than a regular file
    std::filesystem::path path;
    std::string what;  // "a directory", "a FIFO", "a device", "a socket", "a symbolic link"
  };
  struct TooLarge {  // read_file's cap was exceeded
    std::filesystem::path path;
    std::uint64_t size = 0;  // as seen: the size fstat gave, or the bytes read past the cap
    std::size_t limit = 0;
  };
  std::variant<Os, NotRegular, TooLarge> kind;

  // "open /x/y: No such file or directory", "rename /a/.t to /a/b: ...",
  // "/x/fifo is a FIFO, not a regular file",
  // "/x/big is 5000000 bytes, over the limit of 4194304 bytes".
  [[nodiscard]] std::string message() const;
  [[nodiscard]] const std::filesystem::path& path() const;
  // The errno a plain read(2) of the file would have met: the system
  // call's own, EISDIR for a directory, 0 for everything else. Lets callers
  // keep texts they have always shown for these.
  [[nodiscard]] int os_errno() const;
};

// The failure as the program's opaque error: the system's text in the form
// "Is a directory (os error 21)" when an errno is behind it (os_errno),
// message() otherwise. Callers wrap it in what they were doing.
[[nodiscard]] Error to_error(const FileError& error);

// The system's text for an errno: "No such file or directory".
[[nodiscard]] std::string os_message(int err);
// The same followed by its number: "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int err);

struct ReadOptions {
  bool follow_symlinks = true;  // false: a symbolic link is NotRegular "a symbolic link"
  // Holds a shared flock on the file while it is read, so that a writer
  // changing it in place under an exclusive one is never seen midway.
  bool shared_lock = false;
};

// The whole of a regular file, at most `max_bytes` of it. Opened without
// blocking and checked on the open descriptor, so a FIFO, device or
// directory put in the file's place is refused, never read or waited on;
// a file that grows past the cap while it is read is refused too.
[[nodiscard]] std::expected<std::string, FileError> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                              ReadOptions options = {});

struct AtomicWriteOptions {
  // The new file's mode, set exactly (the umask does not apply). A caller
  // replacing a file whose mode must survive passes the old file's mode.
  mode_t mode = 0600;
  // A fixed temporary path in place of an unpredictable sibling, for a
  // caller whose temporary name is part of its contract and which
  // serialises its own writers: created or truncated, never through a
  // symbolic link. Empty: a fresh sibling (see temp_file_name).
  std::filesystem::path fixed_temp{};
  // Called when the new file is in place but its directory could not be
  // synced; the write still succeeds, since only its durability across a
  // power cut is weakened. Unset: ignored.
  std::function<void(const FileError&)> on_dir_sync_error{};
  // False: the directory is not synced, for a file the program can rebuild
  // (its rename then becomes durable in the system's own time).
  bool sync_dir = true;
  // False: the file's bytes are not synced before the rename either, for a
  // file the program can rebuild and whose reader refuses a damaged one:
  // after a power cut it may come back older, empty or cut short.
  bool sync = true;
};

// Replaces `target` so that no reader ever sees it half-written: writes
// `bytes` to a temporary sibling, syncs it, renames it over `target` and
// syncs the directory. The sibling is created O_EXCL|O_NOFOLLOW under a
// name no one can guess, so a planted file or link is never written
// through and two processes never share one. On failure `target` is as it
// was and the temporary file is gone.
[[nodiscard]] std::expected<void, FileError> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                                                          AtomicWriteOptions options = {});
// The same for a text in pieces, which become the file's bytes in order.
[[nodiscard]] std::expected<void, FileError> atomic_write(const std::filesystem::path& target,
                                                          std::span<const std::string_view> pieces,
                                                          AtomicWriteOptions options = {});

// `length` bytes from `offset` of another open file (readable), copied in
// place of bytes, within the kernel where the file system can.
struct FileSpan {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
using FilePiece = std::variant<std::string_view, FileSpan>;

// The same for pieces of which some are stretches of other files. With
// `keep`, the new file stays open for reading in *keep on success: its
// bytes, whatever later takes its name.
[[nodiscard]] std::expected<void, FileError> atomic_write(const std::filesystem::path& target,
                                                          std::span<const FilePiece> pieces,
                                                          AtomicWriteOptions options = {}, Fd* keep = nullptr);

// A replacement of `target` as atomic_write makes it, written a piece at a
// time: the bytes go to the temporary sibling as they come, and each few
// megabytes written are handed to the disk at once (without waiting), so
// that the sync at commit waits for little more than the last of them.
// Dropped before commit, the temporary file is removed. Move-only; one
// thread at a time.
class AtomicFile {
 public:
  // Creates the temporary sibling (O_RDWR when `readable`, for commit's
  // `keep`).
  [[nodiscard]] static std::expected<AtomicFile, FileError> create(const std::filesystem::path& target,
                                                                   AtomicWriteOptions options, bool readable = false);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();

  // The next bytes of the file.
  [[nodiscard]] std::expected<void, FileError> write(std::span<const FilePiece> pieces);
  [[nodiscard]] std::expected<void, FileError> write(std::string_view bytes);
  // Syncs the file (unless options.sync is false), renames it over the
  // target and syncs the directory (unless options.sync_dir is false). The
  // file replaced is held open across the rename, so that freeing it is
  // left to close_in_background. With `keep`, the new file stays open in
  // *keep. Once only.
  [[nodiscard]] std::expected<void, FileError> commit(Fd* keep = nullptr);

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, AtomicWriteOptions options, Fd fd)
      : target_(std::move(target)), temp_(std::move(temp)), options_(std::move(options)), fd_(std::move(fd)) {}
  // Starts the disk writing what was written since the last start, once
  // that is enough to be worth a call.
  void start_writeback();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  AtomicWriteOptions options_;
  Fd fd_;  // the temporary file; closed once committed or removed
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;  // bytes handed to the disk so far
};

// Writes `bytes` as the whole of `path` in place: created or truncated,
// never through a symbolic link, set to `mode`, synced and closed.
[[nodiscard]] std::expected<void, FileError> write_file_synced(const std::filesystem::path& path,
                                                               std::string_view bytes, mode_t mode = 0600);

// Opens `path` to append to it: a file that is missing is created with
// exactly `mode`, one that exists keeps its mode and content. Never through
// a symbolic link, opened without blocking and refused (NotRegular) unless
// it is a regular file, so a FIFO put in its place cannot stall the caller.
[[nodiscard]] std::expected<Fd, FileError> open_append(const std::filesystem::path& path, mode_t mode = 0600);

// Writes all of `bytes` to `fd` at its offset (for one opened by
// open_append: at the end of the file, in one piece unless the disk fills);
// `path` names it in an error.
[[nodiscard]] std::expected<void, FileError> append_all(const Fd& fd, std::string_view bytes,
                                                        const std::filesystem::path& path);

// Fills `buffer` from `fd` at its offset, in as many reads as it takes: the
// bytes read, fewer than the buffer holds only when the file ends first.
// `path` names it in an error.
[[nodiscard]] std::expected<std::size_t, FileError> read_full(const Fd& fd, std::span<std::byte> buffer,
                                                              const std::filesystem::path& path);

// Copies the rest of `from` (from its offset to its end) to `to` at its
// offset, within the kernel where the file systems can, else through a
// buffer; the bytes copied. A source that gives more than `limit` (one that
// grows while it is copied) is TooLarge with the bytes copied by then, once
// more than `limit` are. Failures name `from_path` ("copy", "read") or
// `to_path` ("write").
[[nodiscard]] std::expected<std::uint64_t, FileError> copy_to_end(const Fd& from,
                                                                  const std::filesystem::path& from_path, const Fd& to,
                                                                  const std::filesystem::path& to_path,
                                                                  std::uint64_t limit);

// Creates `dir` and any missing parents, each with `mode` (before the
// umask). Fails as mkdir fails on the first level it cannot make.
[[nodiscard]] std::expected<void, FileError> create_dirs(const std::filesystem::path& dir, mode_t mode);

struct NewFileOptions {
  mode_t mode = 0600;  // set exactly (the umask does not apply)
  // false for a file whose loss in a power cut costs nothing: the write
  // then never waits for the disk.
  bool sync = true;
};

// Writes `bytes` as a new file: `path` is created O_EXCL|O_NOFOLLOW, so
// whatever already lies there (a file, a planted link) fails it with EEXIST
// and is never written through; then the mode is set, the file synced when
// asked, and closed. A failed write leaves no file behind.
[[nodiscard]] std::expected<void, FileError> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                            NewFileOptions options = {});

// Where place_new_file left things.
enum class Placed { Created, AlreadyThere };

// Writes `bytes` as a new file that is never seen partly written: they go
// to a temporary sibling (named as atomic_write's), which is given `mode`,
// synced, and then linked at `path` without replacing anything there
// (link(2), or a rename that refuses to replace where links are not
// supported); the directory is synced last. Whatever already lies at
// `path` (a file, a planted link, a dangling one) is left untouched and
// gives AlreadyThere. No temporary file remains either way; a failure
// leaves nothing at `path`.
[[nodiscard]] std::expected<Placed, FileError> place_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                              mode_t mode = 0600);

// Makes a new directory `{prefix}{16 hex}` inside `parent`, mode exactly
// 0700, under a name no one can guess or take first, and returns its path.
[[nodiscard]] std::expected<std::filesystem::path, FileError> create_private_dir(const std::filesystem::path& parent,
                                                                                 std::string_view prefix);

// Whether `dir` is still such a directory: a directory itself (no link),
// owned by this process's user, with no access for anyone else.
[[nodiscard]] bool is_private_dir(const std::filesystem::path& dir);

// Syncs a directory, so that renames and new entries in it survive a power cut.
[[nodiscard]] std::expected<void, FileError> sync_dir(const std::filesystem::path& dir);

// Temporary names of atomic_write: ".tmp.{target file name}.{pid}.{16 hex}".
// The writer's process id lets a later process tell an abandoned file from
// one still being written.
struct TempFileName {
  std::string target;  // the file name it was to replace
  pid_t pid = 0;
};
[[nodiscard]] std::string temp_file_name(std::string_view target_name);
[[nodiscard]] std::optional<TempFileName> parse_temp_file_name(std::string_view name);

// Whether `path` is a temporary file of atomic_write left behind by an
// interrupted write, safe to remove: a regular file (a symbolic link or
// anything else is never one) with such a name, whose writer is no longer
// running on this machine or which is over an hour old. Files of this
// process count as in progress.
[[nodiscard]] bool is_abandoned_temp_file(const std::filesystem::path& path);

}  // namespace corvane::util
