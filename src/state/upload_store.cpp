/*
 * Keeps uploaded files below a root: a folder per conversation, in it a folder per attachment that
 * holds a single file. UploadWriter fills a staging folder: open() creates it, write() appends and
 * counts, and finish() checks the result and renames the folder to the attachment's id, so that an
 * id's folder appears only with its file complete. Until then a non-empty staging_ means that the
 * writer owns the folder, and discard() removes it on failure or destruction. No index is kept
 * here: find() rebuilds the record from the folder through describe(), which finish() uses as
 * well.
 */
#include "state/upload_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "content/image_load.h"
#include "content/image_media_type.h"
#include "content/media_types.h"
#include "log/log.h"
#include "state/state_log.h"
#include "state/upload_names.h"
#include "util/file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::state {

namespace fs = std::filesystem;

namespace {

// The name is joined to a folder's path and must stay a single component: ".." or a name with a
// slash would lead out of that folder.
bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the zero byte in the set; measured as a C string, the text would
  // end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// `inner` is `outer` or lies below it (both canonical).
bool lies_within(const fs::path& inner, const fs::path& outer) {
  // Compares whole components, not characters, so "/up/ab" does not lie within "/up/a". Reaching
  // the end of outer means that all its components matched.
  auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

// `dir` is a folder itself, not a link to one: inside the uploads folder
// nothing is followed, so a link planted there (by a tool, say) leads
// neither a fetch nor a write elsewhere.
bool real_dir(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr std::size_t kCopyChunk = 8 * 1024;
constexpr std::size_t kSniffBytes = 16;

std::string os_text(std::string_view call, const fs::path& path, int err) {
  return fmt::format("{} {}: {}", call, util::display_path(path), util::os_message(err));
}

}  // namespace

// Accepts only the layout that finish() leaves: real folders and one regular file. An empty
// folder, a second entry, a link in the file's place or an error gives nullopt, the same answer as
// an unknown id.
std::optional<storage::Attachment> UploadStore::find(const util::Uuid& convo, const util::Uuid& id) const {
  const fs::path dir = conversation_dir(convo) / id.to_string();
  if (!real_dir(conversation_dir(convo)) || !real_dir(dir)) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> only;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec || only) return std::nullopt;
    only = it->path();
  }
  // A failed increment() turns the iterator into the end iterator and so leaves the loop; without
  // this second look at ec, a broken listing would pass for a complete one.
  if (ec || !only) return std::nullopt;
  struct stat st {};
  if (::lstat(only->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto described = describe(*only, convo, id);
  if (!described) return std::nullopt;
  return std::move(*described);
}

// Copies from the reader into a writer until the reader returns 0. An early return needs no
// cleanup of its own, because the writer's destructor removes the staging folder.
std::expected<storage::Attachment, AttachError> UploadStore::store_declared(const util::Uuid& convo,
                                                                            std::string_view name,
                                                                            std::optional<std::uint64_t> declared,
                                                                            const Reader& reader) const {
  auto writer = UploadWriter::open(*this, convo, name, declared);
  if (!writer) return std::unexpected(std::move(writer).error());
  std::array<char, kCopyChunk> buffer{};
  for (;;) {
    // Asks for no more than room(), so at most one byte past the limit is read. With a limit of
    // 10000 and 8192 bytes written, the next request is for 10001 - 8192 = 1809.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), writer->room()));
    if (want == 0) break;  // one past the limit: write() has refused already
    auto got = reader(std::span<char>(buffer.data(), want));
    if (!got) return std::unexpected(AttachError::io(std::move(got).error()));
    if (*got == 0) break;
    // The min keeps the view inside the buffer should a reader report more than it was offered.
    if (auto written = writer->write(std::string_view(buffer.data(), std::min(*got, want))); !written) {
      return std::unexpected(std::move(written).error());
    }
  }
  return writer->finish();
}

// The name is made safe before it becomes part of a path. Once staging_ is set, a failed step only
// has to return: the destruction of w removes what was created.
std::expected<UploadWriter, AttachError> UploadWriter::open(const UploadStore& store, const util::Uuid& convo,
                                                            std::string_view name,
                                                            std::optional<std::uint64_t> declared) {
  UploadWriter w;
  w.name_ = sanitize_name(name);
  w.convo_ = convo;
  w.id_ = util::Uuid::new_v4();
  w.declared_ = declared;
  w.limit_ = store.limits.max_file_bytes();
  w.max_mb_ = store.limits.max_file_mb;
  w.conversation_dir_ = store.conversation_dir(convo);
  if (auto made = util::create_dirs(w.conversation_dir_, kDirMode); !made) {
    return std::unexpected(AttachError::io(made.error().message()));
  }
  if (!real_dir(w.conversation_dir_)) {
    return std::unexpected(
        AttachError::io(fmt::format("{} is not a folder of its own", util::display_path(w.conversation_dir_))));
  }
  // The staging folder lies beside its final place, so finish() needs only a rename within the
  // same parent. The leading dot keeps its name apart from the ids that find() looks up.
  const fs::path staging = w.conversation_dir_ / fmt::format(".{}.staging", w.id_.to_string());
  if (::mkdir(staging.c_str(), kDirMode) != 0)
    return std::unexpected(AttachError::io(os_text("mkdir", staging, errno)));
  w.staging_ = staging;  // armed: from here on the folder goes with the writer
  const fs::path file = staging / w.name_;
  // O_EXCL insists on creating the file: anything already there under that name, even a link,
  // makes the open fail.
  w.fd_ = util::Fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!w.fd_) return std::unexpected(AttachError::io(os_text("open", file, errno)));
  // Exactly 0600, whatever the umask.
  if (::fchmod(w.fd_.get(), kFileMode) != 0) return std::unexpected(AttachError::io(os_text("fchmod", file, errno)));
  return w;
}

// std::exchange leaves the source's staging_ surely empty, so its destructor removes nothing. A
// plain move promises no particular state, and the old writer could delete the folder the new one
// is filling.
UploadWriter::UploadWriter(UploadWriter&& other) noexcept
    : conversation_dir_(std::move(other.conversation_dir_)), staging_(std::exchange(other.staging_, {})),
      name_(std::move(other.name_)), convo_(other.convo_), id_(other.id_), declared_(other.declared_),
      limit_(other.limit_), max_mb_(other.max_mb_), written_(other.written_), fd_(std::move(other.fd_)) {}

UploadWriter::~UploadWriter() { discard(); }

// Can be called again without effect. Emptying staging_ also makes later write() and finish()
// calls report a closed upload. Removal errors are dropped, since the destructor runs this and has
// no way to return them.
void UploadWriter::discard() noexcept {
  fd_.close();
  if (staging_.empty()) return;
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
  staging_.clear();
}

// Counts one byte past the limit, because that byte tells a file that is too large from one that
// exactly fills it: at the limit room is still 1. The first test keeps the unsigned subtraction
// from wrapping once written_ is further over.
std::uint64_t UploadWriter::room() const { return written_ > limit_ ? 0 : limit_ + 1 - written_; }

std::expected<void, AttachError> UploadWriter::write(std::string_view piece) {
  if (staging_.empty() || !fd_) return std::unexpected(AttachError::io("the upload was already closed"));
  // Counted before anything is written, so the piece that crosses the limit never reaches the
  // disk. A refused piece ends the whole upload, not just this call.
  written_ += piece.size();
  if (written_ > limit_) {
    discard();
    return std::unexpected(AttachError::too_large(name_, max_mb_));
  }
  const fs::path file = staging_ / name_;
  if (auto done = util::append_all(fd_, piece, file); !done) {
    discard();
    return std::unexpected(AttachError::io(done.error().message()));
  }
  return {};
}

// The order matters. Closing comes first because a write error may show up only there; the length
// and the description are checked while the folder is still staging, so a failure leaves nothing
// under the id; the rename comes last and moves folder and file in one step.
std::expected<storage::Attachment, AttachError> UploadWriter::finish() {
  if (staging_.empty() || !fd_) return std::unexpected(AttachError::io("the upload was already closed"));
  const fs::path file = staging_ / name_;
  const auto fail = [this](AttachError e) {
    discard();
    return std::unexpected(std::move(e));
  };
  if (const int err = fd_.close()) return fail(AttachError::io(os_text("close", file, err)));
  // A declared length is compared only here, when the total is known: 1000 declared and 900
  // written is refused, so a transfer cut short does not pass for a whole file.
  if (declared_ && *declared_ != written_) return fail(AttachError::length_mismatch(*declared_, written_));
  auto described = describe(file, convo_, id_);
  if (!described) return fail(AttachError::io(described.error().message()));
  const fs::path final_dir = conversation_dir_ / id_.to_string();
  if (::rename(staging_.c_str(), final_dir.c_str()) != 0) {
    return fail(AttachError::io(fmt::format("rename {} to {}: {}", util::display_path(staging_),
                                            util::display_path(final_dir), util::os_message(errno))));
  }
  staging_.clear();  // disarmed: the folder is the attachment now
  return std::move(*described);
}

// Builds the record from the file itself: size from stat, type from the first bytes and, failing
// that, from the extension. An empty file skips the read and is judged by its extension alone.
std::expected<storage::Attachment, util::Error> describe(const fs::path& file, const util::Uuid& convo,
                                                         const util::Uuid& id) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::unexpected(util::Error(os_text("stat", file, errno)));
  storage::Attachment a;
  a.id = id;
  a.convo = convo;
  const std::string last = file.filename().native();
  a.name = !last.empty() && util::is_valid_utf8(last) ? last : std::string("file");
  a.size = static_cast<std::uint64_t>(st.st_size);
  std::string head;
  if (a.size > 0) {
    // Never waits on a FIFO put in the file's place.
    util::Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(util::Error(os_text("open", file, errno)));
    head.resize(kSniffBytes);
    ssize_t n = -1;
    // A signal may interrupt the read before any byte arrives; that is no failure, so it is tried
    // again.
    do {
      n = ::read(fd.get(), head.data(), head.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(util::Error(os_text("read", file, errno)));
    head.resize(static_cast<std::size_t>(n));
  }
  const auto image = content::sniff_image_type(head);
  // Content goes before the extension, so an image with a wrong ending is still an Image. One
  // above kMaxLoadedImageBytes falls through and becomes a File typed by its extension.
  if (image && a.size <= content::kMaxLoadedImageBytes) {
    a.mime = std::string(content::mime_type(*image));
    a.kind = storage::AttachmentKind::Image;
    return a;
  }
  a.kind = storage::AttachmentKind::File;
  a.mime = "application/octet-stream";
  // The last dot decides: "a.tar.gz" looks up "gz". Without a dot or a known extension the general
  // type above stays.
  if (const std::size_t dot = a.name.rfind('.'); dot != std::string::npos) {
    if (auto type = content::media_type_for_extension(std::string_view(a.name).substr(dot + 1)))
      a.mime = std::string(*type);
  }
  return a;
}

fs::path UploadStore::conversation_dir(const util::Uuid& convo) const { return root / convo.to_string(); }

// Only builds the path and does not look whether the file exists. The name comes from the caller's
// record and need not have passed sanitize_name, hence the test.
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
  // Resolves the folder and not the file: canonical() would follow a link in the file's place, and
  // the read below could no longer refuse it.
  const fs::path real_dir = fs::canonical(file->parent_path(), ec);
  if (ec) {
    return std::unexpected(util::Error(fmt::format("{}: {}", util::display_path(file->parent_path()), ec.message())));
  }
  if (!lies_within(real_dir, real_root)) {
    return std::unexpected(util::Error(fmt::format("{} leads outside the uploads folder", util::display_path(*file))));
  }
  // Not following a link, and never waiting on a FIFO: the stored file is
  // a plain file the store wrote, anything else is refused.
  auto bytes = util::read_file(real_dir / file->filename(), static_cast<std::size_t>(limits.max_file_bytes()),
                               {.follow_symlinks = false});
  if (!bytes) return std::unexpected(util::Error(bytes.error().message()));
  return std::move(*bytes);
}

// Failure is logged, not returned. A conversation without uploads may have no folder, so a missing
// one is not worth a warning.
void UploadStore::remove_conversation(const util::Uuid& convo) const {
  std::error_code ec;
  fs::remove_all(conversation_dir(convo), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    log::warn(kLogTarget, "failed to remove upload dir convo={} error={}", convo.to_string(), ec.message());
  }
}

// The first division makes unit 0 KB: 1536 bytes give "1.5 KB", and 1048576 give 1024 KB, then
// "1.0 MB". The bound on unit stops at PB, where the number simply grows.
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

// Gives an empty string for no attachments, not a heading alone. An attachment whose name path()
// refuses is still listed, with the reason where its path would stand.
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
