/*
 * Takes the model's JSON arguments to a list of candidate files and puts those into the vector
 * store one by one. The requested path is resolved and fenced first, then listed through git or a
 * folder walk, and each listed file is fenced again on its real path before it is read. Per-file
 * outcomes are tallied for the closing summary. The folder itself is recorded with the store only
 * after the whole loop has succeeded, and the first store error ends the call.
 */
#include "tools/doc_index.h"

#include <boost/asio/awaitable.hpp>

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "llm/tool_definition.h"
#include "runtime/blocking.h"
#include "tools/tool_args.h"
#include "vector/ids.h"
#include "vector/listing.h"
#include "vector/parse.h"
#include "vector/store.h"

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;

// `path` must be present, though it may be empty; `recursive` may be missing and then counts as
// false in call(); a missing `metadata` leaves the map at its default.
constexpr auto kArgs = util::json::fields("struct DocIndexArgs", util::json::field("path", &DocIndexArgs::path),
                                          util::json::optional_field("recursive", &DocIndexArgs::recursive),
                                          util::json::defaulted_field("metadata", &DocIndexArgs::metadata));

// Totals for one call, shown in its result text. Files skipped by the fence or as store files
// appear in none of them.
struct Counts {
  std::size_t indexed = 0, updated = 0, unchanged = 0, unsupported = 0, chunks = 0;
};

// Follows symbolic links and removes dot segments. The path must exist: any error gives an empty
// path, which callers treat as a refusal.
fs::path canonical_or(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? fs::path() : canonical;
}

// The candidates: the repository's view of the path when the database lies
// in a work tree (and no walk in its place when git cannot list it), else
// the file itself or the folder's walk.
runtime::Awaitable<std::expected<vector::FileList, std::string>> collect_files(fs::path resolved, bool recursive,
                                                                               vector::DbPath db) {
  // There are three answers: an error ends the listing, a list is used as it stands, and an empty
  // optional means git has no say here, so the walk below takes over.
  auto listed = co_await vector::git_discover_files(db.path(), resolved, recursive);
  if (!listed) co_return std::unexpected(std::move(listed).error());
  if (*listed) co_return std::move(**listed);
  // `resolved` is moved only now, after git has finished with it. The walk owns its copy because
  // it runs on another thread, where slow disk reads don't hold up the event loop.
  auto walk = [resolved = std::move(resolved), recursive]() -> vector::FileList {
    std::error_code ec;
    if (fs::is_regular_file(resolved, ec)) return {resolved};
    return vector::collect_dir(resolved, recursive);
  };
  co_return co_await runtime::spawn_blocking(std::move(walk));
}

// The database file and its journal, which lie among the files they index
// when the database sits in the working directory.
bool is_store_file(const fs::path& real, const vector::DbPath& db) {
  std::error_code ec;
  // The weak form also accepts a path whose last parts don't exist yet, such as a database that
  // has not been created.
  const fs::path store = fs::weakly_canonical(db.path(), ec);
  if (ec) return false;
  return real == store || real.native() == store.native() + "-journal";
}

}  // namespace

llm::ToolDefinition DocIndexTool::definition() const {
  // Keys in ascending order, as every schema object of this tool.
  return {
      name(),
      "Index a file or directory into the semantic vector store so it can later be retrieved with doc_search. "
      "Parses text (txt, md, source code, html, pdf, docx), splits it into chunks, embeds them, and stores them. "
      "Re-indexing is idempotent: unchanged files are skipped, changed files are updated.",
      llm::Json{
          {"properties",
           {{"metadata",
             {{"additionalProperties", true},
              {"description",
               "Optional free-form metadata applied to every chunk of every indexed file (e.g. {\"author\": "
               "\"...\", \"book\": \"...\", \"year\": \"...\"}). Returned alongside each search hit for citation. "
               "The reserved keys source, chunk_index, text, and sha256 are ignored."},
              {"type", "object"}}},
            {"path",
             {{"description",
               "Path to the file or directory to index (absolute, or relative to the working directory)."},
              {"type", "string"}}},
            {"recursive",
             {{"default", false},
              {"description", "When path is a directory, recurse into subdirectories (default: false)."},
              {"type", "boolean"}}}}},
          {"required", {"path"}},
          {"type", "object"},
      },
  };
}

runtime::Awaitable<ToolResult> DocIndexTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  // An empty path means the working directory itself.
  fs::path resolved = workspace_.root();
  if (!args->path.empty()) {
    auto given = workspace_.resolve(args->path);
    if (!given) co_return std::unexpected(std::move(given).error());
    resolved = std::move(*given);
  }
  const fs::path canonical = canonical_or(resolved);
  if (canonical.empty()) co_return tool_error("path does not exist: " + args->path);
  // Both sides are canonical before they are compared, so neither "../" nor a link can make an
  // outside path look like an inside one, and a working directory reached through a link still
  // matches. If the root can't be resolved, the call is refused.
  const fs::path fence = canonical_or(workspace_.root());
  if (fence.empty() || !vector::starts_with_components(canonical, fence)) {
    co_return tool_error("path is outside the working directory: " + args->path);
  }
  const bool recursive = args->recursive.value_or(false);
  const vector::DbPath db = store_->db_path_for(workspace_.root());
  auto files = co_await collect_files(resolved, recursive, db);
  if (!files) co_return tool_error(fmt::format("cannot list {}: {}", args->path, files.error()));

  Counts n;
  // One pass object is handed to every index_file call of this run, so it must live outside the
  // loop.
  vector::IndexPass pass;
  for (const fs::path& file : *files) {
    // A link inside the folder may lead anywhere: only what lies inside
    // the working directory is read.
    const fs::path real = canonical_or(file);
    // An entry that has vanished since the listing has an empty real path and is passed over, like
    // one outside the fence, without failing the call.
    if (real.empty() || !vector::starts_with_components(real, fence) || is_store_file(real, db)) continue;
    if (!vector::parse::is_supported(file)) {
      ++n.unsupported;
      continue;
    }
    // Awaited before the next file starts, so files are never indexed in parallel and the plain
    // counters need no lock.
    auto outcome = co_await store_->index_file(db, file, args->metadata, &pass);
    if (!outcome) co_return tool_error(outcome.error().to_string());
    switch (outcome->kind) {
      case vector::IndexOutcome::Kind::Indexed: ++n.indexed; break;
      case vector::IndexOutcome::Kind::Updated: ++n.updated; break;
      case vector::IndexOutcome::Kind::Unchanged: ++n.unchanged; break;
    }
    // Added whatever the outcome kind. Two new files with 3 and 4 chunks report "Indexed 2
    // file(s)" and "7 chunk(s) written".
    n.chunks += outcome->chunks;
  }
  // Reached even when no file was indexed, so an empty folder is recorded too. A failure here
  // fails the call although the files have been through the store.
  if (auto recorded = co_await store_->record_root(db, resolved, recursive, args->metadata); !recorded) {
    co_return tool_error(recorded.error().to_string());
  }
  co_return fmt::format(
      "Indexed {} file(s), updated {}, skipped {} (unchanged), {} unsupported. {} chunk(s) written. → {}", n.indexed,
      n.updated, n.unchanged, n.unsupported, n.chunks, db.shown());
}

}  // namespace corvane::tools
