#include "vector/listing.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "util/text.h"
#include "util/utf8.h"
#include "vector/git_run.h"
#include "vector/ids.h"
#include "vector/state.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "corvane::vector::listing";
// A listing of a large repository is long, but still bounded.
constexpr GitLimits kListLimits{.time = std::chrono::seconds(60), .max_output = std::size_t{64} << 20};
// Files one walk gathers at most: more than a database holds (its default
// limit of entries), so a walk of a whole home folder ends in time.
constexpr std::size_t kMaxWalkFiles = 100000;
// Bytes of paths per check-ignore run: its answer is never longer, so it
// fits the pipe while the question is still being written.
constexpr std::size_t kIgnoreBatchBytes = 32 * 1024;

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// One walk: a folder whose canonical path was entered once is not entered
// again, which ends every loop through symbolic links. What cannot be read
// is skipped.
class Walker {
 public:
  Walker(bool recursive, FileList& out) : recursive_(recursive), out_(out) {}

  void folder(const fs::path& dir) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(dir, ec);
    if (!ec && !visited_.insert(canonical).second) return;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      if (out_.size() >= kMaxWalkFiles) return;
      const fs::path entry = dir / it->path().filename();
      if (is_folder(entry)) {
        if (recursive_) folder(entry);
      } else if (is_regular(entry)) {
        out_.push_back(entry);
      }
    }
  }

 private:
  bool recursive_;
  FileList& out_;
  std::set<fs::path> visited_;
};

// `path` relative to `base` by whole components; none when it is not below.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& base) {
  if (!starts_with_components(path, base)) return std::nullopt;
  fs::path rel;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) ++p;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rel /= *p;
  }
  return rel;
}

// The files of a folder root as git lists them. Git's answer is the only
// one: a folder walked in its place would take in what the ignore rules
// keep out (build output, secrets, ".git" itself), and those go to the
// embeddings endpoint and into a database that may be committed.
runtime::Awaitable<std::expected<FileList, std::string>> list_with_git(const fs::path& repo_root, const fs::path& root,
                                                                       bool recursive) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(root, ec);
  if (ec) co_return FileList{};  // nothing there
  const auto rel = relative_below(canonical, repo_root);
  if (!rel) {
    co_return std::unexpected(
        fmt::format("{} is outside the repository {}", util::display_path(canonical), util::display_path(repo_root)));
  }
  const std::string relative = rel->generic_string();
  const std::string pathspec = relative.empty() ? std::string(".") : relative;
  // Folder names are taken as they are, never as wildcards or magic.
  std::vector<std::string> args{"--literal-pathspecs", "ls-files", "--cached", "--others",
                                "--exclude-standard",  "-z",       "--",       pathspec};
  const GitRun run = co_await run_git(repo_root, std::move(args), kListLimits);
  if (run.spawn_error) co_return std::unexpected("cannot run git ls-files: " + *run.spawn_error);
  if (!run.ok) {
    co_return std::unexpected(fmt::format("git ls-files failed in {} (exit {})", util::display_path(repo_root),
                                          run.exit_code ? std::to_string(*run.exit_code) : std::string("none")));
  }
  FileList files;
  std::string_view rest = run.out;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    const std::string_view piece = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (piece.empty()) continue;
    // A source id is text: a name that is not cannot be one, and is left
    // out alone.
    if (!util::is_valid_utf8(piece)) {
      log::warn(kLogTarget, "skipping {}: its name is not UTF-8", util::decode_lossy(piece));
      continue;
    }
    fs::path file = repo_root / fs::path(std::string(piece));
    // A tracked file deleted from the work tree is no document any more.
    if (!is_regular(file)) continue;
    if (!recursive && file.parent_path() != canonical) continue;
    files.push_back(std::move(file));
  }
  co_return files;
}

// Without the state folder's files, sorted by components, without repeats.
FileList finish(FileList files, const fs::path& db_path) {
  const fs::path state = state_dir_for(db_path);
  std::error_code ec;
  const fs::path state_canonical = fs::weakly_canonical(state, ec);
  std::erase_if(files, [&](const fs::path& f) {
    return starts_with_components(f, state) || (!ec && starts_with_components(f, state_canonical));
  });
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

// Of one batch: what git says is ignored and untracked; none when git did
// not answer for it.
runtime::Awaitable<std::optional<std::vector<std::string>>> check_ignore(const fs::path& repo_root,
                                                                         std::vector<std::string> batch) {
  std::vector<std::string> args{"check-ignore", "-z", "--stdin"};
  std::string input;
  for (const std::string& path : batch) input += path + '\0';
  const GitRun run = co_await run_git(repo_root, std::move(args), GitLimits{}, std::move(input));
  // 0: some are ignored; 1: none is.
  if (run.exit_code != 0 && run.exit_code != 1) co_return std::nullopt;
  std::vector<std::string> ignored;
  std::string_view rest = run.out;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    if (end > 0) ignored.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  co_return ignored;
}

}  // namespace

FileList collect_dir(const fs::path& dir, bool recursive) {
  FileList out;
  Walker(recursive, out).folder(dir);
  return out;
}

runtime::Awaitable<std::expected<FileList, std::string>> discover_files(const fs::path& repo_root, const fs::path& root,
                                                                        bool recursive, const fs::path& db_path) {
  FileList files;
  if (is_regular(root)) {
    files.push_back(root);
  } else {
    auto listed = co_await list_with_git(repo_root, root, recursive);
    if (!listed) co_return std::unexpected(std::move(listed).error());
    files = std::move(*listed);
  }
  co_return finish(std::move(files), db_path);
}

runtime::Awaitable<std::expected<std::optional<FileList>, std::string>> git_discover_files(const fs::path& db_path,
                                                                                           const fs::path& root,
                                                                                           bool recursive) {
  const auto repo = anchored_root_of(db_path);
  if (!repo) co_return std::optional<FileList>();
  auto listed = co_await discover_files(*repo, root, recursive, db_path);
  if (!listed) co_return std::unexpected(std::move(listed).error());
  co_return std::optional<FileList>(std::move(*listed));
}

runtime::Awaitable<std::optional<std::vector<std::string>>> git_ignored_untracked(const fs::path& repo_root,
                                                                                  std::vector<std::string> paths) {
  std::vector<std::string> ignored;
  for (std::size_t at = 0; at < paths.size();) {
    std::vector<std::string> batch;
    for (std::size_t bytes = 0; at < paths.size() && (batch.empty() || bytes + paths[at].size() < kIgnoreBatchBytes);
         ++at) {
      bytes += paths[at].size() + 1;
      batch.push_back(paths[at]);
    }
    auto answer = co_await check_ignore(repo_root, batch);
    if (!answer) {
      // git refuses a whole batch for one odd path (one beyond a symbolic
      // link): ask for each alone, and count a path git will not answer
      // for as ignored, so that doubt never reads a file.
      std::vector<std::string> version{"--version"};
      const GitRun probe = co_await run_git(repo_root, std::move(version));
      if (!probe.ok) co_return std::nullopt;
      for (const std::string& one : batch) {
        std::vector<std::string> alone{one};
        auto single = co_await check_ignore(repo_root, std::move(alone));
        if (!single || !single->empty()) ignored.push_back(one);
      }
      continue;
    }
    ignored.insert(ignored.end(), answer->begin(), answer->end());
  }
  co_return ignored;
}

}  // namespace corvane::vector
