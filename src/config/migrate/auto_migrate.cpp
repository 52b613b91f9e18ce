/*
 * Rewrites configuration files in the old layout, first the global one, then the one in a
 * repository's .corvane directory. Each file is read, recognised by legacy_tree, converted as a
 * tree and handed to migrate_one with a callback that checks the new text. The global file has to
 * come first because the repository file is converted and checked against it as it then stands on
 * disk. Files that are missing or not in the old layout are passed over without an error.
 */
#include "config/migrate/auto_migrate.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "config/load/config_limits.h"
#include "config/load/legacy_layout.h"
#include "config/load/repo_path.h"
#include "config/migrate/convert.h"
#include "config/migrate/migrated_text.h"
#include "config/migrate/repo_convert.h"
#include "config/migrate/write_sequence.h"
#include "util/file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::config::migrate {
namespace {

namespace fs = std::filesystem;

// A token file is one line of text; anything larger is not one.
constexpr std::size_t kMaxTokenFileBytes = 64 << 10;

// Leaves `global` empty; auto_migrate fills it in when the repository part fails.
AutoMigrateError failed(fs::path path, AutoMigrateFailure failure, bool repo) {
  return AutoMigrateError{std::move(path), std::move(failure), repo};
}

// The system's text for a failed read, or why the file was refused.
std::string read_text(const util::FileError& error) {
  // An errno of 0 means the error did not come from the system, so its own message is used.
  const int err = error.os_errno();
  return err ? util::os_error_text(err) : error.message();
}

AutoMigrateFailure read_failure(const util::FileError& error) {
  return AutoMigrateFailure{AutoMigrateFailure::Read{read_text(error)}};
}

// ENOTDIR counts too: when a part of the path is a plain file, nothing can exist below it.
bool is_missing(const util::FileError& error) { return error.os_errno() == ENOENT || error.os_errno() == ENOTDIR; }

// The parsed tree of a text in the old layout; nothing for anything else
// (not UTF-8, not YAML, current), which loading reports on its own.
std::optional<Document> legacy_tree(std::string_view bytes) {
  if (!util::is_valid_utf8(bytes)) return std::nullopt;
  auto doc = parse_value(bytes);
  if (!doc || !doc->root || !is_legacy(doc->root.get())) return std::nullopt;
  return doc;
}

// A token file that cannot be read, is not UTF-8 or holds only whitespace gives nothing, and the
// migration goes on without it.
std::optional<std::string> token_text(const fs::path& file) {
  auto bytes = util::read_file(file, kMaxTokenFileBytes);
  if (!bytes || !util::is_valid_utf8(*bytes)) return std::nullopt;
  const std::string_view trimmed = util::trim_whitespace(*bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Moves the token of "web-token" into general.web.token of the converted
// tree unless one is set there already; the file to rename when it did.
std::optional<fs::path> insert_web_token(Conversion& converted, const fs::path& config_dir) {
  const fs::path file = config_dir / "web-token";
  const auto token = token_text(file);
  if (!token) return std::nullopt;

  // The edits are made on copies and `converted` is assigned only at the end, so each early return
  // leaves its tree and notes as they were.
  Node root = mapping_copy(converted.root);
  if (!has(root, "general")) insert(root, "general", share(new_mapping()));
  NodePtr general_node = get(root, "general");
  if (!general_node || general_node->kind != Node::Kind::Mapping) return std::nullopt;
  Node general = *general_node;
  // Builds the mapping anew so that "web" becomes its first key: {a: 1} turns into {web: {}, a:
  // 1}. The tag has to be carried over by hand.
  if (!has(general, "web")) {
    Node rebuilt = new_mapping();
    rebuilt.tag = general.tag;
    insert(rebuilt, "web", share(new_mapping()));
    for (auto& pair : general.pairs) rebuilt.pairs.push_back(std::move(pair));
    general = std::move(rebuilt);
  }
  const NodePtr web_node = get(general, "web");
  // A token already in the tree wins. Returning nothing then also keeps the web-token file from
  // being handed on for renaming.
  if (!web_node || web_node->kind != Node::Kind::Mapping || get(*web_node, "token")) return std::nullopt;
  Node web = *web_node;
  insert(web, "token", text_node(*token));
  insert(general, "web", share(std::move(web)));
  insert(root, "general", share(std::move(general)));
  converted.root = share(std::move(root));
  converted.notes.push_back(fmt::format("web-token file moved into general.web.token; renamed {}/web-token → "
                                        "web-token.bak.",
                                        util::display_path(config_dir)));
  // Nothing is renamed here; the path travels to migrate_one as `token_file`.
  return file;
}

// stat follows links, so a link whose target is gone counts as absent, as does a path that stat
// fails on for another reason.
bool file_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::expected<AutoMigrateOutcome, AutoMigrateError> auto_migrate(const fs::path& config_dir,
                                                                 const std::optional<fs::path>& working_dir) {
  const fs::path file = config_dir / "config.yaml";
  AutoMigrateOutcome outcome;
  auto bytes = util::read_file(file, kMaxConfigFileBytes);
  // A missing global file is no failure, but one that exists and cannot be read ends the run
  // before the repository is looked at.
  if (!bytes && !is_missing(bytes.error())) return std::unexpected(failed(file, read_failure(bytes.error()), false));
  if (bytes) {
    if (const auto doc = legacy_tree(*bytes)) {
      auto converted = migrate(*doc->root);
      if (!converted) {
        return std::unexpected(
            failed(file, AutoMigrateFailure{AutoMigrateFailure::Migrate{converted.error().to_string()}}, false));
      }
      // Has to run before `converted` is moved into migrate_one below, so that the token is part
      // of the tree given to it.
      std::optional<fs::path> token_file = insert_web_token(*converted, config_dir);
      auto migrated = migrate_one({.file = file,
                                   .old_bytes = *bytes,
                                   .converted = std::move(*converted),
                                   .check =
                                       [&](std::string_view text) {
                                         return check(ConfigSource{file, std::string(text)}, std::nullopt);
                                       },
                                   .target = Target::Global,
                                   .token_file = std::move(token_file)});
      if (!migrated) return std::unexpected(failed(file, std::move(migrated).error(), false));
      outcome.global = std::move(*migrated);
    }
  }

  // Tested after the global step. Without a global file the repository file is left alone, where
  // auto_migrate_repo would report the absence as an error.
  if (working_dir && file_exists(file)) {
    auto repo = auto_migrate_repo(config_dir, *working_dir);
    if (!repo) {
      repo.error().global = std::move(outcome.global);
      return std::unexpected(std::move(repo).error());
    }
    outcome.repo = std::move(*repo);
  }
  return outcome;
}

// An empty optional means there was nothing to do: no file, or one not in the old layout. Errors
// name the repository's file and carry `repo` as true, even when the global file is the cause.
std::expected<std::optional<Migrated>, AutoMigrateError> auto_migrate_repo(const fs::path& config_dir,
                                                                           const fs::path& working_dir) {
  const fs::path dir = working_dir / ".corvane";
  const fs::path file = dir / "config.yaml";
  const auto fail = [&](AutoMigrateFailure failure) { return std::unexpected(failed(file, std::move(failure), true)); };

  if (!file_exists(file)) return std::nullopt;
  auto resolved = resolve_in_repo(file, working_dir);
  if (!resolved) return fail(AutoMigrateFailure{AutoMigrateFailure::Read{std::move(resolved).error()}});
  // The links were already followed by resolve_in_repo, within the limits it sets, so the read
  // itself must not follow another.
  auto bytes = util::read_file(*resolved, kMaxConfigFileBytes, {.follow_symlinks = false});
  if (!bytes) {
    // The file may have vanished since the test above; that counts as having none.
    if (is_missing(bytes.error())) return std::nullopt;
    return fail(read_failure(bytes.error()));
  }
  // Comes before the checks of the directory and the global file, so a repository already in the
  // new layout gets no errors about either.
  const auto doc = legacy_tree(*bytes);
  if (!doc) return std::nullopt;
  // Nothing is written into a .corvane that leads elsewhere, not even the
  // kept copy.
  if (auto refused = repo_dir_refusal(dir)) return fail(AutoMigrateFailure{AutoMigrateFailure::Write{file, *refused}});

  const fs::path global_file = config_dir / "config.yaml";
  const auto global_invalid = [&](std::string why) {
    return fail(AutoMigrateFailure{AutoMigrateFailure::GlobalInvalid{std::move(why)}});
  };
  // Read from disk again, so a global file that auto_migrate has just rewritten is seen in its new
  // layout.
  auto global_bytes = util::read_file(global_file, kMaxConfigFileBytes);
  if (!global_bytes) {
    if (is_missing(global_bytes.error())) {
      return global_invalid(fmt::format("{} does not exist", util::display_path(global_file)));
    }
    return global_invalid(
        fmt::format("cannot read {}: {}", util::display_path(global_file), read_text(global_bytes.error())));
  }
  if (!util::is_valid_utf8(*global_bytes)) {
    return global_invalid(
        fmt::format("cannot read {}: stream did not contain valid UTF-8", util::display_path(global_file)));
  }
  const ConfigSource global{global_file, std::move(*global_bytes)};
  // The global file is checked alone first; otherwise its problems would turn up in the joint
  // check below and be blamed on the migrated repository file.
  if (auto problems = check(global, std::nullopt)) return global_invalid(std::move(*problems));
  const Document global_doc = parse_document(global.text);
  if (global_doc.cut) return global_invalid(global_doc.cut->message);

  auto converted = migrate_repo(*doc->root, global_doc.root.get(), global_file);
  if (!converted) return fail(AutoMigrateFailure{AutoMigrateFailure::Migrate{converted.error().to_string()}});
  auto migrated = migrate_one({.file = file,
                               .old_bytes = *bytes,
                               .converted = std::move(*converted),
                               .check =
                                   [&](std::string_view text) {
                                     // The repository text is checked together with the global
                                     // file, unlike the global text, which is checked by itself.
                                     return check(global, ConfigSource{file, std::string(text)});
                                   },
                               .target = Target::Repo,
                               .token_file = std::nullopt});
  if (!migrated) return fail(std::move(migrated).error());
  return std::optional<Migrated>(std::move(*migrated));
}

// With no working directory given, the repository step is skipped and the outcome's `repo` stays
// empty.
std::expected<AutoMigrateOutcome, AutoMigrateError> migrate_global_before_install(const fs::path& config_dir) {
  return auto_migrate(config_dir, std::nullopt);
}

}  // namespace corvane::config::migrate
