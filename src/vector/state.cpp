/*
 * Keeps a small on-disk record beside a database file so that later code can tell whether the
 * database still matches its repository. The folder, marker and JSON helpers all start from
 * state_dir_for, so they agree on where things lie. record_state joins the parts: it takes or asks
 * for HEAD, stamps the file, then writes the JSON off the event loop, and read_state with
 * db_stamp_changed later compares that record with the file. The git queries report failures as
 * ReconcileError values, while the folder and marker helpers return plain text.
 */
#include "vector/state.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "runtime/blocking.h"
#include "util/file.h"
#include "util/json/field_table.h"
#include "util/text.h"
#include "util/utf8.h"
#include "vector/classify.h"
#include "vector/git_run.h"
#include "vector/ids.h"

namespace corvane::util::json {
using vector::ReconcileState;
// The quoted names are the keys in "state.json"; renaming one changes the format of files already
// on disk, whereas the C++ members can be renamed freely.
template <>
inline constexpr auto kFields<ReconcileState> = fields("struct ReconcileState",
                                                       field("last_head", &ReconcileState::last_head),
                                                       field("db_size", &ReconcileState::db_size),
                                                       field("db_mtime", &ReconcileState::db_mtime),
                                                       field("last_reconciled", &ReconcileState::last_reconciled));
template struct Described<ReconcileState>;
}  // namespace corvane::util::json

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;

// 1 << 20 is 1,048,576 bytes, the size limit read_state hands to the file reader.
constexpr std::size_t kMaxStateBytes = 1 << 20;

// A clock set before 1970 gives a negative count, which is clamped to 0 because the cast to
// unsigned would turn it into a huge number.
std::uint64_t now_secs() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() > 0 ? static_cast<std::uint64_t>(s.count()) : 0;
}

ReconcileError reconcile_error(ReconcileError::Kind kind, std::string text) {
  ReconcileError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// A lookup that fails, for example for lack of permission, counts as absent. The error_code
// overload keeps exists from throwing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

}  // namespace

// VectorStore and Newer carry no text of their own: the message comes from inner, and is empty
// when inner is null.
std::string ReconcileError::to_string() const {
  switch (kind) {
    case Kind::Git: return "git operation failed: " + text;
    case Kind::VectorStore:
    case Kind::Newer: return inner ? inner->to_string() : std::string();
    case Kind::Interrupted: return "reconcile interrupted: " + text;
    case Kind::Corrupt: return fmt::format("vector DB at {} is corrupt or unreadable: {}", path, text);
    case Kind::NoManifest:
      return fmt::format(
          "vector DB at {} has no v2 manifest (stale or replaced); refusing to rebuild it from the repository", path);
    case Kind::Deferred: return "deferring reconcile: " + text;
    case Kind::InvalidManifest: return "invalid vector metadata: " + text;
    case Kind::NotInRepo: return fmt::format("vector DB at {} is not inside a git repository", path);
  }
  return {};
}

fs::path state_dir_for(const fs::path& db) {
  // extension() includes the dot, so substr(1) drops it: "vectors.db" gives "db", and
  // replace_extension then yields "vectors.db.corvane". With no extension, "vectors" uses the "db"
  // fallback and ends up with the same folder name.
  std::string ext = db.has_extension() ? util::decode_lossy(db.extension().native().substr(1)) : std::string("db");
  fs::path dir = db;
  dir.replace_extension(ext + ".corvane");
  return dir;
}

std::expected<void, std::string> make_state_dir(const fs::path& db) {
  const fs::path dir = state_dir_for(db);
  if (auto made = util::create_dirs(dir, 0777); !made) return std::unexpected(made.error().message());
  const fs::path ignore = dir / ".gitignore";
  // A ".gitignore" that is already there is left untouched, so repeated calls write nothing.
  if (present(ignore)) return {};
  if (auto written = util::write_file_synced(ignore, "*\n", 0644); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

bool is_pending(const fs::path& db) { return present(state_dir_for(db) / "pending"); }

// Only the marker's existence carries meaning, as is_pending never reads its content. Setting it
// twice or clearing it when absent both succeed.
std::expected<void, std::string> set_pending(const fs::path& db, bool pending) {
  const fs::path dir = state_dir_for(db);
  const fs::path marker = dir / "pending";
  if (pending) {
    if (auto made = make_state_dir(db); !made) return made;
    if (auto written = util::write_file_synced(marker, "pending", 0644); !written) {
      return std::unexpected(written.error().message());
    }
    return {};
  }
  if (!present(marker)) return {};
  std::error_code ec;
  // If the marker vanishes after the check above, remove returns false without setting ec, so that
  // still counts as success.
  fs::remove(marker, ec);
  if (ec)
    return std::unexpected(fmt::format("remove {}: {}", util::display_path(marker), util::os_error_text(ec.value())));
  return {};
}

std::string state_text(const ReconcileState& state) { return util::json::to_text(state, util::json::Layout::Pretty); }

// There are three outcomes: an empty optional when the file is absent, a filled one when it
// parses, and an error when it exists but cannot be read, is not UTF-8 or does not decode.
std::expected<std::optional<ReconcileState>, std::string> read_state(const fs::path& db) {
  const fs::path file = state_dir_for(db) / "state.json";
  if (!present(file)) return std::optional<ReconcileState>();
  auto bytes = util::read_file(file, kMaxStateBytes);
  if (!bytes) return std::unexpected(bytes.error().message());
  if (!util::is_valid_utf8(*bytes)) return std::unexpected("stream did not contain valid UTF-8");
  auto state = util::json::read_text(*bytes, [](util::json::Reader& r) { return util::json::read<ReconcileState>(r); });
  if (!state) return std::unexpected(state.error().to_string());
  return std::optional<ReconcileState>(std::move(*state));
}

// db is held by reference across the waits, so the caller must keep it alive until the awaitable
// completes.
runtime::Awaitable<std::expected<void, ReconcileError>> record_state(const fs::path& db,
                                                                     std::optional<std::string> head) {
  ReconcileState state;
  // A failing git query or a missing repository does not fail the record; last_head just stays
  // empty.
  if (head) {
    state.last_head = std::move(*head);
  } else if (auto root = repo_root(db)) {
    if (auto found = co_await git_head(*root)) state.last_head = std::move(*found);
  }
  // When the file cannot be stamped, size and mtime keep their zero defaults and the state is
  // still written.
  if (auto stamp = file_stat(db)) {
    state.db_size = stamp->size;
    state.db_mtime = stamp->mtime_ns;
  }
  // The file just written under the lock is ours: the next classification
  // of this stamp needs no probe copy.
  if (auto stamp = file_stat(db)) remember_classification(db, *stamp, DbKind{DbKind::Usable});
  state.last_reconciled = now_secs();
  const fs::path dir = state_dir_for(db);
  // The captures are references into this coroutine's frame, which stays alive while the blocking
  // task is awaited below.
  auto write = [&db, &dir, &state]() -> std::expected<void, std::string> {
    if (auto made = make_state_dir(db); !made) return made;
    // The folder has to exist first because both the target and its temporary file lie in it. The
    // temporary name is fixed, so two writers would share it; the database's vector_lock, held by
    // callers, keeps them apart.
    auto written = util::atomic_write(dir / "state.json", state_text(state),
                                      util::AtomicWriteOptions{.mode = 0644, .fixed_temp = dir / "state.json.tmp"});
    if (!written) return std::unexpected(written.error().message());
    return {};
  };
  // The write waits for the disk: not on the event loop.
  if (auto written = co_await runtime::spawn_blocking(std::move(write)); !written) {
    co_return std::unexpected(reconcile_error(ReconcileError::Kind::Interrupted, std::move(written).error()));
  }
  co_return std::expected<void, ReconcileError>();
}

// A file that cannot be stamped counts as changed. The test is for inequality, not for newer: a
// recorded mtime of 200 against a file at 100, as after restoring a backup, also reports a change.
bool db_stamp_changed(const fs::path& db, const ReconcileState& state) {
  const auto stamp = file_stat(db);
  return !stamp || stamp->size != state.db_size || stamp->mtime_ns != state.db_mtime;
}

std::expected<fs::path, ReconcileError> repo_root(const fs::path& db) {
  if (auto root = anchored_root_of(db)) return *root;
  return std::unexpected(ReconcileError{.kind = ReconcileError::Kind::NotInRepo, .path = util::display_path(db)});
}

runtime::Awaitable<std::expected<std::string, ReconcileError>> git_head(const fs::path& root) {
  std::vector<std::string> args{"rev-parse", "HEAD"};
  const GitRun run = co_await run_git(root, std::move(args));
  // Failing to start git and git exiting with an error are told apart only by the text; both are
  // of Kind::Git.
  if (run.spawn_error) {
    co_return std::unexpected(reconcile_error(ReconcileError::Kind::Git, "git rev-parse failed: " + *run.spawn_error));
  }
  if (!run.ok) {
    co_return std::unexpected(reconcile_error(ReconcileError::Kind::Git, "git rev-parse returned non-zero exit code"));
  }
  // Output that is not UTF-8 gives an empty success, which record_state stores just as it would a
  // failed query.
  if (!util::is_valid_utf8(run.out)) co_return std::string();
  co_return std::string(util::trim_whitespace(run.out));
}

runtime::Awaitable<bool> git_worktree_unstable(const fs::path& root) {
  std::vector<std::string> ls_args{"ls-files", "-u"};
  const GitRun unmerged = co_await run_git(root, std::move(ls_args));
  // With -u git lists only unmerged entries, so anything but whitespace means a conflict. If this
  // command fails, the check goes on to the merge and rebase paths.
  if (unmerged.ok && unmerged.out.find_first_not_of(" \t\n\f\r") != std::string::npos) co_return true;
  // In a linked work tree ".git" is a file; git names where its merge and
  // rebase state lies.
  std::vector<std::string> path_args{"rev-parse",    "--git-path", "MERGE_HEAD",  "--git-path",
                                     "rebase-merge", "--git-path", "rebase-apply"};
  const GitRun paths = co_await run_git(root, std::move(path_args));
  // Without the paths nothing more can be checked, and the work tree is reported as stable.
  if (!paths.ok) co_return false;
  std::size_t start = 0;
  // Git answers with one path per line. For ".git/MERGE_HEAD\n.git/rebase-merge\n" the first end
  // is 15, so line is ".git/MERGE_HEAD" and start moves to 16, just past the line feed.
  while (start < paths.out.size()) {
    std::size_t end = paths.out.find('\n', start);
    if (end == std::string::npos) end = paths.out.size();
    const std::string line = paths.out.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // Git may answer with a relative path, which is resolved against root rather than this
    // process's working directory.
    const fs::path entry = fs::path(line).is_absolute() ? fs::path(line) : root / line;
    std::error_code ec;
    // Any kind of entry counts, since MERGE_HEAD is a file and the rebase entries are folders. A
    // failed lookup sets ec and does not count as a merge or rebase in progress.
    if (fs::symlink_status(entry, ec).type() != fs::file_type::not_found && !ec) co_return true;
  }
  co_return false;
}

ReconcileError corrupt_error(const fs::path& db, std::string detail) {
  return ReconcileError{
      .kind = ReconcileError::Kind::Corrupt, .text = std::move(detail), .path = util::display_path(db)};
}

}  // namespace corvane::vector
