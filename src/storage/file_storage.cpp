#include "storage/file_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "storage/patch_journal.h"
#include "util/expected.h"
#include "util/file.h"
#include "util/percent.h"
#include "util/utf8.h"

namespace corvane::storage {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "corvane::storage::file_storage";
constexpr std::string_view kIndexName = "index.json";
// Far beyond any conversation a person has, well short of what a stray
// file in the folder could make a list read into memory.
constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kConversationWriteFailure = "failed to flush conversation BufWriter";

bool has_metadata(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string file_name_of(const util::Uuid& id) { return id.to_string() + ".json"; }

constexpr std::string_view kLockSuffix = ".lock";

util::Error from_json_error(const util::json::Error& error) { return util::Error(error.to_string()); }

util::Error os_error(int err, std::string context) {
  return util::Error(util::os_error_text(err)).wrap(std::move(context));
}

// The file's bytes, read into a buffer of its size. A FIFO or device named
// like a conversation is refused without being opened for a blocking read.
// A save cut short while it patched the file is completed first, and the
// read holds off one under way.
std::expected<std::string, util::Error> read_bytes(const fs::path& path) {
  if (auto settled = settle_patch(path); !settled) {
    log::warn(kTarget, "Failed to complete an interrupted save of {}: {}", util::display_path(path),
              settled.error().full());
  }
  auto bytes = util::read_file(path, kMaxFileBytes, {.shared_lock = true});
  if (!bytes) return std::unexpected(util::to_error(bytes.error()));
  return std::move(*bytes);
}

// `durable` false for the index, which is synced neither as a file nor in
// its directory: a list rebuilds it whenever it does not parse or its names
// do not match, so what a power cut can bring back (an older index, or one
// empty or cut short, which never parses) costs at most a summary that is
// behind until that conversation's next save.
util::AtomicWriteOptions write_options(bool durable) {
  return {.mode = 0600,
          .fixed_temp = {},
          .on_dir_sync_error =
              [](const util::FileError& error) {
                // The new file is in place; only its durability across a power cut is weakened.
                log::warn(kTarget, "Failed to sync directory {}: {}", util::display_path(error.path()),
                          util::os_error_text(error.os_errno()));
              },
          .sync_dir = durable,
          .sync = durable};
}

// The error of a failed write in the storage's words; `write_failure`
// names the write step.
util::Error write_error(const util::FileError& error, std::string_view write_failure) {
  const auto& os = std::get<util::FileError::Os>(error.kind);
  const std::string temp = util::display_path(os.path);
  if (os.call == "write") return util::Error(fmt::format("{}: {}", write_failure, util::os_error_text(os.err)));
  if (os.call == "open") return os_error(os.err, fmt::format("create {}", temp));
  if (os.call == "fchmod") return os_error(os.err, fmt::format("chmod {}", temp));
  if (os.call == "fsync") return os_error(os.err, fmt::format("sync {}", temp));
  if (os.call == "rename") return os_error(os.err, fmt::format("rename {} to {}", temp, util::display_path(os.to)));
  return os_error(os.err, fmt::format("{} {}", os.call, temp));
}

// Replaces `target` atomically, mode 0600: conversations are the user's
// private work.
std::expected<void, util::Error> write_file(const fs::path& target, std::span<const util::FilePiece> pieces,
                                            std::string_view write_failure, bool durable, util::Fd* keep = nullptr) {
  auto written = util::atomic_write(target, pieces, write_options(durable), keep);
  if (written) return {};
  return std::unexpected(write_error(written.error(), write_failure));
}

// What a save that takes a stretch from the file now on disk changes in it:
// what comes before the stretch when that has kept its length (the update
// time is rewritten, so it never is the same), and all after it. None when
// the stretch moves.
std::optional<FilePatch> patch_of(const ConversationText& text) {
  if (text.staged || !text.reused || text.reused->at != text.reused->offset) return std::nullopt;
  std::string before = text.text.joined();
  if (before.size() < text.reused->at) return std::nullopt;
  const std::uint64_t after = text.reused->offset + text.reused->length;
  std::string rest = before.substr(text.reused->at);
  before.resize(text.reused->at);
  FilePatch patch;
  patch.size = after + rest.size();
  patch.regions.push_back({0, std::move(before)});
  patch.regions.push_back({after, std::move(rest)});
  return patch;
}

// The text's pieces in order, the reused stretch put in at its place.
std::vector<util::FilePiece> file_pieces(const ConversationText& text) {
  std::vector<util::FilePiece> out;
  std::size_t offset = 0;
  bool put = !text.reused;
  const auto put_reused = [&] {
    out.emplace_back(util::FileSpan{text.reused->file->fd.get(), text.reused->offset, text.reused->length});
    put = true;
  };
  for (const std::string_view view : text.text.views()) {
    if (!put && text.reused->at < offset + view.size()) {
      const std::size_t split = text.reused->at - offset;
      if (split != 0) out.emplace_back(view.substr(0, split));
      put_reused();
      out.emplace_back(view.substr(split));
    } else {
      out.emplace_back(view);
    }
    offset += view.size();
  }
  if (!put) put_reused();
  return out;
}

// The file must be UTF-8 text, and then a conversation. The reader checks
// the UTF-8 as it parses (a text it reads whole is valid), so the text is
// checked on its own only when parsing fails, to tell which of the two the
// file is not.
std::expected<Conversation, util::Error> read_conversation_file(const fs::path& path) {
  auto text = read_bytes(path);
  if (!text) return std::unexpected(std::move(text.error().wrap("Failed to read conversation file")));
  auto conversation = parse_conversation(*text);
  if (conversation) return std::move(*conversation);
  if (!util::is_valid_utf8(*text)) {
    return std::unexpected(util::Error(std::string(kNotUtf8)).wrap("Failed to read conversation file"));
  }
  return std::unexpected(from_json_error(conversation.error()).wrap("Failed to parse conversation JSON"));
}

// Directory entries as (lossily decoded name, path); unreadable entries are
// skipped. nullopt when the directory cannot be listed.
std::optional<std::vector<std::pair<std::string, fs::path>>> list_dir(const fs::path& dir, std::error_code& ec) {
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<std::string, fs::path>> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.emplace_back(util::decode_lossy(it->path().filename().native()), it->path());
  }
  return out;
}

// Whether `text` can be a fingerprint at all: 64 lower-case hex digits.
bool is_fingerprint(std::string_view text) { return text.size() == 64 && util::is_lower_hex(text); }

}  // namespace

bool is_conversation_file_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.size() >= 5 && name.ends_with(".json") && name != kIndexName;
}

std::expected<std::shared_ptr<FileStorage>, util::Error> FileStorage::open(fs::path dir) {
  if (!has_metadata(dir)) {
    // The conversations are the user's private work: no other user may list them.
    if (auto made = util::create_dirs(dir, 0700); !made) {
      const auto& os = std::get<util::FileError::Os>(made.error().kind);
      return std::unexpected(os_error(os.err, fmt::format("create directory {}", util::display_path(os.path)))
                                 .wrap("Failed to create conversation storage directory"));
    }
  } else if (struct stat st{}; ::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    // A file in the folder's place would let every later save fail while
    // the session believes its work is kept.
    return std::unexpected(os_error(ENOTDIR, fmt::format("create directory {}", util::display_path(dir)))
                               .wrap("Failed to create conversation storage directory"));
  }
  auto storage = std::make_shared<FileStorage>(std::move(dir));
  storage->finish_interrupted_saves();
  return storage;
}

void FileStorage::finish_interrupted_saves() const {
  std::error_code ec;
  auto entries = list_dir(dir_, ec);
  if (!entries) return;
  for (const auto& [name, path] : *entries) {
    if (is_patch_journal_name(name)) {
      if (auto settled = settle_patch(dir_ / patched_file_name(name)); !settled) {
        log::warn(kTarget, "Failed to complete an interrupted save: {}", settled.error().full());
      }
      continue;
    }
    if (name.ends_with(kLockSuffix) && util::Uuid::parse(name.substr(0, name.size() - kLockSuffix.size()))) {
      // A claim of a process that was killed: taking it removes it, and one
      // still held is refused and left alone.
      if (is_plain_file(path)) (void)ConversationClaim::take(path);
      continue;
    }
    if (!name.starts_with(".tmp")) continue;
    // A temporary file of a save still running in another process stays;
    // one of the fixed names earlier versions used is always abandoned.
    // Neither rule takes anything but a regular file: a link is never
    // followed or removed.
    if (util::parse_temp_file_name(name) ? !util::is_abandoned_temp_file(path) : !is_plain_file(path)) continue;
    log::debug(kTarget, "Cleaning up temp file: {}", path.native());
    ::unlink(path.c_str());  // a failure leaves it for the next start
  }
}

fs::path FileStorage::file_of(const util::Uuid& id) const { return dir_ / file_name_of(id); }

std::vector<std::string> FileStorage::conversation_file_names() const {
  std::error_code ec;
  auto entries = list_dir(dir_, ec);
  std::vector<std::string> names;
  if (!entries) return names;
  for (auto& [name, path] : *entries) {
    if (is_conversation_file_name(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<FileStorage::CachedIndex> FileStorage::read_index() const {
  std::optional<CachedIndex> cached = std::exchange(cached_, std::nullopt);
  auto text = read_bytes(dir_ / kIndexName);
  if (!text) return std::nullopt;
  // The same bytes, whoever wrote them, are the index in memory: comparing
  // them is much cheaper than parsing, and unlike the file's identity or
  // times it cannot miss a change.
  if (cached && cached->bytes == *text) return cached;
  // Text that is not UTF-8 never parses: no check of its own.
  auto index = parse_index(*text);
  if (!index) return std::nullopt;
  return CachedIndex{std::move(*text), std::move(*index), std::nullopt};
}

void FileStorage::CachedIndex::put(const util::Uuid& id, ConversationSummary summary) {
  if (text) text->put(id, summary);
  index.entries.insert_or_assign(id, std::move(summary));
}

void FileStorage::CachedIndex::erase(const util::Uuid& id) {
  if (text) text->erase(id);
  index.entries.erase(id);
}

std::expected<void, util::Error> FileStorage::write_index(CachedIndex next) const {
  // Entries are written once each, then kept: a save rewrites only its own.
  if (!next.text) next.text.emplace(next.index);
  next.bytes = next.text->text(next.index.version, next.index.fingerprint);
  const util::FilePiece piece = std::string_view(next.bytes);
  cached_.reset();
  TRY(write_file(dir_ / kIndexName, std::span(&piece, 1), "failed to flush index BufWriter", false));
  cached_ = std::move(next);
  return {};
}

void FileStorage::remember(std::string fingerprint, std::vector<std::string> names) const {
  known_ = KnownNames{std::move(fingerprint), std::move(names)};
}

std::expected<std::shared_ptr<StagedText>, util::Error> FileStorage::stage(const util::Uuid& id) const {
  auto file = util::AtomicFile::create(file_of(id), write_options(true), /*readable=*/true);
  if (!file) return std::unexpected(write_error(file.error(), kConversationWriteFailure));
  return std::make_shared<StagedText>(std::move(*file));
}

std::expected<std::shared_ptr<const SavedFile>, util::Error> FileStorage::save_text(
    const Conversation& record, const ConversationText& text) const {
  const fs::path target = file_of(record.id);
  std::shared_ptr<const SavedFile> saved_file;
  // A save that adds to the file on disk writes only what changed.
  if (const std::optional<FilePatch> patch = patch_of(text)) {
    const FileIdentity from = TRY(identity_of(text.reused->file->fd.get()));
    if (TRY(patch_in_place(target, from, *patch))) saved_file = text.reused->file;
  }
  if (!saved_file) saved_file = TRY(replace_file(target, text));
  log::debug(kTarget, "Saved conversation {} to {}", record.id.to_string(), target.native());
  std::lock_guard lock(index_mutex_);
  if (auto updated = index_upsert(record); !updated) {
    log::warn(kTarget, "Failed to update conversation index on save: {}", updated.error().full());
  }
  return saved_file;
}

std::expected<std::shared_ptr<const SavedFile>, util::Error> FileStorage::replace_file(
    const fs::path& target, const ConversationText& text) const {
  // A patch cut short must not be completed over the new file, nor be lost
  // while the new file is not yet in place.
  TRY(settle_patch(target));
  auto saved = std::make_shared<SavedFile>();
  if (text.staged) {
    auto file = text.staged->finish();
    auto committed = file ? file->commit(&saved->fd) : std::unexpected(std::move(file).error());
    if (!committed) return std::unexpected(write_error(committed.error(), kConversationWriteFailure));
  } else {
    TRY(write_file(target, file_pieces(text), kConversationWriteFailure, true, &saved->fd));
  }
  return saved;
}

std::expected<void, util::Error> FileStorage::index_upsert(const Conversation& conversation) const {
  auto read = read_index();
  if (!read) {
    // An empty fingerprint never matches, so the next list rebuilds from all files.
    CachedIndex fresh;
    fresh.put(conversation.id, ConversationSummary::of(conversation));
    return write_index(std::move(fresh));
  }
  read->put(conversation.id, ConversationSummary::of(conversation));
  ConversationIndex& index = read->index;
  // Current before this file first appeared: it stays current with it.
  // That needs the names now in the folder only while the fingerprint can
  // be that of the names without this file: not when it is no fingerprint
  // at all, nor when it is known to be that of names with the file (every
  // save after a conversation's first), whatever the folder holds.
  const std::string own = file_name_of(conversation.id);
  const bool covers_own = known_ && known_->fingerprint == index.fingerprint &&
                          std::binary_search(known_->names.begin(), known_->names.end(), own);
  if (is_fingerprint(index.fingerprint) && !covers_own) {
    std::vector<std::string> names = conversation_file_names();
    std::vector<std::string> others;
    std::copy_if(names.begin(), names.end(), std::back_inserter(others), [&](const auto& n) { return n != own; });
    std::string all = fingerprint_names(names);
    if (index.fingerprint == fingerprint_names(std::move(others))) index.fingerprint = all;
    if (index.fingerprint == all) remember(std::move(all), std::move(names));
  }
  return write_index(std::move(*read));
}

std::expected<std::shared_ptr<const SavedFile>, util::Error> FileStorage::open_stored(const util::Uuid& id) const {
  const fs::path path = file_of(id);
  TRY(settle_patch(path));
  auto saved = std::make_shared<SavedFile>();
  saved->fd = util::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!saved->fd) {
    return std::unexpected(util::Error(fmt::format("Failed to open {}: {}", util::display_path(path),
                                                   std::error_code(errno, std::system_category()).message())));
  }
  return saved;
}

std::expected<Conversation, util::Error> FileStorage::load(const util::Uuid& id) const {
  const fs::path path = file_of(id);
  if (!has_metadata(path))
    return std::unexpected(util::Error(fmt::format("Conversation not found: {}", id.to_string())));
  return read_conversation_file(path);
}

std::expected<std::vector<ConversationSummary>, util::Error> FileStorage::list() const {
  if (!has_metadata(dir_)) return std::vector<ConversationSummary>{};
  std::lock_guard lock(index_mutex_);
  std::vector<std::string> names = conversation_file_names();
  std::string fingerprint = fingerprint_names(names);
  auto read = read_index();
  std::vector<ConversationSummary> out;
  if (read && read->index.version == ConversationIndex::kVersion && read->index.fingerprint == fingerprint) {
    remember(std::move(fingerprint), std::move(names));
    out.reserve(read->index.entries.size());
    for (const auto& [id, summary] : read->index.entries) out.push_back(summary);
    cached_ = std::move(read);
  } else {
    auto index = TRY(rebuild_index());
    out.reserve(index.entries.size());
    for (auto& [id, summary] : index.entries) out.push_back(std::move(summary));
  }
  std::stable_sort(out.begin(), out.end(), [](const ConversationSummary& a, const ConversationSummary& b) {
    return a.updated_at > b.updated_at;
  });
  return out;
}

std::expected<ConversationIndex, util::Error> FileStorage::rebuild_index() const {
  std::error_code ec;
  auto entries = list_dir(dir_, ec);
  if (!entries) {
    return std::unexpected(util::Error(util::os_error_text(ec.value())).wrap("Failed to read storage directory"));
  }
  ConversationIndex index;
  std::vector<std::string> names;
  for (const auto& [name, path] : *entries) {
    if (!is_conversation_file_name(name)) continue;
    // Counted before reading, so a damaged file does not bring a rebuild at every list.
    names.push_back(name);
    auto conversation = read_conversation_file(path);
    if (!conversation) {
      log::warn(kTarget, "Skipping corrupted conversation file {}: {}", path.native(), conversation.error().message());
      continue;
    }
    index.entries.insert_or_assign(conversation->id, ConversationSummary::of(*conversation));
  }
  std::sort(names.begin(), names.end());
  index.fingerprint = fingerprint_names(names);
  remember(index.fingerprint, std::move(names));
  if (auto written = write_index(CachedIndex{{}, index, std::nullopt}); !written) {
    log::warn(kTarget, "Failed to write conversation index: {}", written.error().full());
  }
  return index;
}

std::expected<void, util::Error> FileStorage::remove(const util::Uuid& id) const {
  const fs::path path = file_of(id);
  if (!has_metadata(path))
    return std::unexpected(util::Error(fmt::format("Conversation not found: {}", id.to_string())));
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_error(errno, fmt::format("remove {}", path.native())));
  ::unlink(patch_journal_of(path).c_str());  // of no use without the file; one left is emptied when found
  log::debug(kTarget, "Deleted conversation {}", id.to_string());
  const auto update_index = [&]() -> std::expected<void, util::Error> {
    std::lock_guard lock(index_mutex_);
    auto read = read_index();
    if (!read) {
      TRY(rebuild_index());
      return {};
    }
    read->erase(id);
    ConversationIndex& index = read->index;
    std::vector<std::string> names = conversation_file_names();
    std::vector<std::string> before = names;
    before.push_back(file_name_of(id));
    std::string now = fingerprint_names(names);
    if (index.fingerprint == fingerprint_names(std::move(before))) index.fingerprint = now;
    if (index.fingerprint == now) remember(std::move(now), std::move(names));
    return write_index(std::move(*read));
  };
  if (auto updated = update_index(); !updated) {
    log::warn(kTarget, "Failed to update conversation index on delete: {}", updated.error().full());
  }
  return {};
}

bool FileStorage::exists(const util::Uuid& id) const { return has_metadata(file_of(id)); }

std::expected<ConversationClaim, ConversationClaim::Error> FileStorage::claim(const util::Uuid& id) const {
  return ConversationClaim::take(dir_ / (id.to_string() + std::string(kLockSuffix)));
}

}  // namespace corvane::storage
