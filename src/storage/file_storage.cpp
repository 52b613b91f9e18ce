#include "storage/file_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "log/log.h"
#include "storage/atomic_file.h"
#include "util/utf8.h"

namespace corvane::storage {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "corvane::storage::file_storage";
constexpr std::string_view kIndexName = "index.json";
constexpr std::string_view kIndexTempName = ".index.tmp.json";

bool has_metadata(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string file_name_of(const util::Uuid& id) { return id.to_string() + ".json"; }

util::Error from_json_error(const util::json::Error& error) { return util::Error(error.to_string()); }

// The file's bytes, which must be UTF-8 text.
std::expected<std::string, util::Error> read_text_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(util::Error(os_error_text(errno)));
  // Straight into a buffer of the file's size; what a growing file adds
  // meanwhile comes through the spill buffer.
  struct stat st {};
  std::string bytes(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0, '\0');
  std::size_t used = 0;
  char spill[65536];
  int err = 0;
  for (;;) {
    const bool in_place = used < bytes.size();
    const ssize_t n = in_place ? ::read(fd, bytes.data() + used, bytes.size() - used) : ::read(fd, spill, sizeof spill);
    if (n > 0) {
      if (!in_place) bytes.append(spill, static_cast<std::size_t>(n));
      used += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      err = errno;  // EISDIR for a directory named like a conversation
      break;
    }
  }
  bytes.resize(used);
  ::close(fd);
  if (err != 0) return std::unexpected(util::Error(os_error_text(err)));
  if (!util::is_valid_utf8(bytes)) return std::unexpected(util::Error("stream did not contain valid UTF-8"));
  return bytes;
}

std::expected<Conversation, util::Error> read_conversation_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error().wrap("Failed to read conversation file")));
  auto conversation = parse_conversation(*text);
  if (!conversation) {
    return std::unexpected(from_json_error(conversation.error()).wrap("Failed to parse conversation JSON"));
  }
  return std::move(*conversation);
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

}  // namespace

bool is_conversation_file_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.size() >= 5 && name.ends_with(".json") &&
         name != kIndexName;
}

std::expected<std::shared_ptr<FileStorage>, util::Error> FileStorage::open(fs::path dir) {
  if (!has_metadata(dir)) {
    // The conversations are the user's private work: no other user may list them.
    if (auto made = create_private_dirs(dir); !made) {
      return std::unexpected(std::move(made.error().wrap("Failed to create conversation storage directory")));
    }
  }
  auto storage = std::make_shared<FileStorage>(std::move(dir));
  storage->cleanup_temp_files();
  return storage;
}

void FileStorage::cleanup_temp_files() const {
  std::error_code ec;
  auto entries = list_dir(dir_, ec);
  if (!entries) return;
  for (const auto& [name, path] : *entries) {
    if (!name.starts_with(".tmp")) continue;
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
  return names;
}

std::optional<ConversationIndex> FileStorage::read_index() const {
  auto text = read_text_file(dir_ / kIndexName);
  if (!text) return std::nullopt;
  auto index = parse_index(*text);
  if (!index) return std::nullopt;
  return std::move(*index);
}

std::expected<void, util::Error> FileStorage::write_index(const ConversationIndex& index) const {
  return write_atomically(
      AtomicWrite{
          .target = dir_ / kIndexName,
          .temp = dir_ / kIndexTempName,
          .write_failure = "failed to flush index BufWriter",
      },
      to_compact_json(index));
}

std::expected<void, util::Error> FileStorage::save(const Conversation& conversation) const {
  const fs::path target = file_of(conversation.id);
  TRY(write_atomically(
      AtomicWrite{
          .target = target,
          .temp = dir_ / fmt::format(".tmp.{}.json", conversation.id.to_string()),
          .write_failure = "failed to flush conversation BufWriter",
      },
      to_pretty_json(conversation)));
  log::debug(kTarget, "Saved conversation {} to {}", conversation.id.to_string(), target.native());
  std::lock_guard lock(index_mutex_);
  if (auto updated = index_upsert(conversation); !updated) {
    log::warn(kTarget, "Failed to update conversation index on save: {}", updated.error().full());
  }
  return {};
}

std::expected<void, util::Error> FileStorage::index_upsert(const Conversation& conversation) const {
  auto index = read_index();
  if (!index) {
    // An empty fingerprint never matches, so the next list rebuilds from all files.
    ConversationIndex fresh;
    fresh.entries.emplace(conversation.id, ConversationSummary::of(conversation));
    return write_index(fresh);
  }
  index->entries.insert_or_assign(conversation.id, ConversationSummary::of(conversation));
  const std::vector<std::string> names = conversation_file_names();
  std::vector<std::string> others;
  const std::string own = file_name_of(conversation.id);
  std::copy_if(names.begin(), names.end(), std::back_inserter(others), [&](const auto& n) { return n != own; });
  // Current before this file first appeared: it stays current with it.
  if (index->fingerprint == fingerprint_names(others)) index->fingerprint = fingerprint_names(names);
  return write_index(*index);
}

std::expected<Conversation, util::Error> FileStorage::load(const util::Uuid& id) const {
  const fs::path path = file_of(id);
  if (!has_metadata(path)) return std::unexpected(util::Error(fmt::format("Conversation not found: {}", id.to_string())));
  return read_conversation_file(path);
}

std::expected<std::vector<ConversationSummary>, util::Error> FileStorage::list() const {
  if (!has_metadata(dir_)) return std::vector<ConversationSummary>{};
  std::lock_guard lock(index_mutex_);
  const std::string fingerprint = fingerprint_names(conversation_file_names());
  auto index = read_index();
  if (!index || index->version != ConversationIndex::kVersion || index->fingerprint != fingerprint) {
    index = TRY(rebuild_index());
  }
  std::vector<ConversationSummary> out;
  out.reserve(index->entries.size());
  for (auto& [id, summary] : index->entries) out.push_back(std::move(summary));
  std::stable_sort(out.begin(), out.end(),
                   [](const ConversationSummary& a, const ConversationSummary& b) { return a.updated_at > b.updated_at; });
  return out;
}

std::expected<ConversationIndex, util::Error> FileStorage::rebuild_index() const {
  std::error_code ec;
  auto entries = list_dir(dir_, ec);
  if (!entries) {
    return std::unexpected(util::Error(os_error_text(ec.value())).wrap("Failed to read storage directory"));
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
  index.fingerprint = fingerprint_names(std::move(names));
  if (auto written = write_index(index); !written) {
    log::warn(kTarget, "Failed to write conversation index: {}", written.error().full());
  }
  return index;
}

std::expected<void, util::Error> FileStorage::remove(const util::Uuid& id) const {
  const fs::path path = file_of(id);
  if (!has_metadata(path)) return std::unexpected(util::Error(fmt::format("Conversation not found: {}", id.to_string())));
  if (::unlink(path.c_str()) != 0) {
    return std::unexpected(util::Error(os_error_text(errno)).wrap(fmt::format("remove {}", path.native())));
  }
  log::debug(kTarget, "Deleted conversation {}", id.to_string());
  const auto update_index = [&]() -> std::expected<void, util::Error> {
    std::lock_guard lock(index_mutex_);
    auto index = read_index();
    if (!index) {
      TRY(rebuild_index());
      return {};
    }
    index->entries.erase(id);
    std::vector<std::string> names = conversation_file_names();
    std::vector<std::string> before = names;
    before.push_back(file_name_of(id));
    if (index->fingerprint == fingerprint_names(std::move(before))) index->fingerprint = fingerprint_names(names);
    return write_index(*index);
  };
  if (auto updated = update_index(); !updated) {
    log::warn(kTarget, "Failed to update conversation index on delete: {}", updated.error().full());
  }
  return {};
}

bool FileStorage::exists(const util::Uuid& id) const { return has_metadata(file_of(id)); }

}  // namespace corvane::storage
