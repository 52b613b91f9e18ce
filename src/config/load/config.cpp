/*
 * Turns the text of one or two files into a single Config or a list of problems. Config::parse
 * builds the trees and stops at an old global layout; parse_trees then reads the records, builds
 * the model registry, resolves the profiles against it and compares the resolved profiles with one
 * another. Problems gather in one sink per file, so most checks carry on after a failure and the
 * user sees many problems at once. The order matters: the resolver needs the registry, and the
 * comparisons need the resolved profiles.
 */
#include "config/load/config.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "config/load/file_readers.h"
#include "config/load/legacy_layout.h"
#include "config/load/migration_lists.h"
#include "config/load/path_components.h"
#include "config/resolve/resolver.h"
#include "config/yaml/reader_error.h"
#include "config/yaml/sink.h"
#include "config/yaml/yaml_tree.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::config {
namespace {

constexpr std::string_view kGlobalLegacy =
    "config.yaml uses the pre-0.24 layout — restart Corvane to migrate it automatically (the original is kept as "
    "config.yaml.pre-0.24)";
constexpr std::string_view kRepoLegacy =
    "this repo config uses the pre-0.24 layout — Corvane migrates it automatically on the next start or /cd into this "
    "directory";

// An empty HOME counts as unset and falls back to the user's home from the environment object. The
// result may be empty.
std::optional<std::filesystem::path> home_dir() {
  const util::DirEnv env = util::DirEnv::system();
  if (auto home = env.var("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  return env.user_home();
}

// The repository file's own checks before its records are read: the old
// layout, and top-level keys other than "profiles". A problem here leaves
// the file without profiles, but the check goes on.
bool repo_refused(const Document& doc, const ConfigSource& global, Sink& repo_sink) {
  // A cut tree or one with further documents is not judged here: false sends it on to
  // read_repo_file.
  if (doc.cut || doc.more_documents) return false;
  const Node* root = doc.root.get();
  if (is_legacy(root)) {
    repo_sink.push({}, kRepoLegacy);
    return true;
  }
  if (!root || root->kind != Node::Kind::Mapping) return false;
  bool refused = false;
  for (const auto& [key, value] : root->pairs) {
    // A key for which text_of gives nothing never equals "profiles", so it is refused too and
    // named through key_text. The loop goes on after a refusal: a file with both mcps and general
    // gets two problems.
    const std::optional<std::string_view> text = migrate::text_of(*key);
    if (text == "profiles") continue;
    repo_sink.push({},
                   fmt::format("only `profiles:` is allowed in a repo config — move `{}:` to the global config ({})",
                               text ? std::string(*text) : migrate::key_text(*key), util::display_path(global.path)));
    refused = true;
  }
  return refused;
}

// What the duplicate check needs from a remote profile, kept apart because the parsed profile
// itself is moved into the catalog entries.
struct RemoteSeen {
  std::string name;
  std::string origin;
  std::string target;
};

}  // namespace

std::expected<Config, ConfigErrors> Config::parse(const ConfigSource& global, const std::optional<ConfigSource>& repo,
                                                  std::span<const std::string> skill_names) {
  // Tree holds only references, so both documents must stay alive as locals until parse_trees
  // returns.
  const Document global_doc = parse_document(global.text);
  if (document_is_legacy(global_doc)) {
    return std::unexpected(ConfigErrors{{ConfigFileKind::Global, {}, std::string(kGlobalLegacy)}});
  }
  if (!repo) return parse_trees({global, global_doc}, std::nullopt, skill_names);
  const Document repo_doc = parse_document(repo->text);
  return parse_trees({global, global_doc}, Tree{*repo, repo_doc}, skill_names);
}

std::expected<Config, ConfigErrors> Config::parse_trees(Tree global_tree, std::optional<Tree> repo_tree,
                                                        std::span<const std::string> skill_names) {
  const ConfigSource& global = global_tree.file;
  const ConfigSource* repo = repo_tree ? &repo_tree->file : nullptr;
  auto read = read_config_file(global_tree.doc);
  if (!read) return std::unexpected(ConfigErrors{reader_error(read.error(), ConfigFileKind::Global)});
  ConfigFile& file = *read;

  Sink sink(ConfigFileKind::Global);
  Sink repo_sink(ConfigFileKind::Repo);

  std::optional<RepoFile> repo_file;
  // A refused repository file leaves repo_file empty. The global profiles are then all checked as
  // if it were absent, but the problem in repo_sink still prevents a Config.
  if (repo_tree && !repo_refused(repo_tree->doc, global, repo_sink)) {
    auto read_repo = read_repo_file(repo_tree->doc);
    if (!read_repo) return std::unexpected(ConfigErrors{reader_error(read_repo.error(), ConfigFileKind::Repo)});
    repo_file = std::move(*read_repo);
  }

  // The declared models. Only the global file's profiles decide whether
  // a configuration without models is complete.
  const std::vector<std::string> aliases = declared_aliases(file.providers);
  const bool global_has_local =
      std::ranges::any_of(file.profiles, [](const auto& p) { return p.second.local() != nullptr; });
  // Stays empty only in the two branches that push a problem; the final return relies on this when
  // it dereferences it. Without models, a file whose profiles are all remote gets an empty
  // registry, while one with a local profile gets a problem.
  std::optional<ModelRegistry> registry;
  if (aliases.empty()) {
    if (global_has_local) sink.push(at({}, {"providers"}), "declare at least one provider with at least one model");
    else registry.emplace();
  } else if (auto built = ModelRegistry::build(file.providers)) {
    registry = std::move(*built);
  } else {
    sink.push(registry_error_path(file.providers, built.error()), built.error().message());
  }

  for (ConfigError& problem : check_mcps(file.mcps)) sink.push(std::move(problem.path), problem.message);

  Resolver resolver;
  for (const McpServerConfig& server : file.mcps) resolver.mcp_servers.push_back(server.name);
  resolver.aliases = aliases;
  resolver.skills.assign(skill_names.begin(), skill_names.end());
  // Points into the local optional, so the registry may be moved out only after the resolver's
  // last use, in check_model below.
  resolver.registry = registry ? &*registry : nullptr;
  resolver.home = home_dir();

  // Only global profiles count here: one from the repository does not make up for a global file
  // with neither profiles nor cloud settings.
  if (file.profiles.empty() && !file.general.cloud) {
    sink.push(at({}, {"profiles"}), "declare at least one profile — the first one is the default");
  }

  // Repository profiles are added first, then the global ones they do not replace.
  std::vector<CatalogEntry> entries;
  if (repo_file) {
    // The folder that holds .corvane/.
    const std::filesystem::path repo_dir = repo->path.parent_path().parent_path();
    for (const auto& [name, entry] : repo_file->profiles) {
      const ProfileEntry* global_entry = file.profiles.find(name);
      // Remote entries are ruled out first, which is what lets the last branch dereference
      // entry.local().
      if (entry.remote()) {
        repo_sink.push(at({}, {"profiles", name}), "remote profiles are only allowed in the global config.yaml");
      } else if (global_entry && global_entry->remote()) {
        repo_sink.push(at({}, {"profiles", name}),
                       fmt::format("'{}' would replace the remote profile '{}' — rename one of them", name, name));
      } else {
        // The origin also decides later which file's sink receives a database conflict.
        const ProfileOrigin origin = global_entry ? ProfileOrigin::RepoOverridesGlobal : ProfileOrigin::Repo;
        if (auto resolved = resolver.profile(repo_sink, name, *entry.local(), origin, repo_dir)) {
          entries.emplace_back(std::make_shared<const ResolvedProfile>(std::move(*resolved)));
        }
      }
    }
  }

  std::vector<RemoteSeen> remotes;
  for (const auto& [name, entry] : file.profiles) {
    // This holds even if the repository's entry was refused above, so the global profile of that
    // name adds no problems of its own.
    if (repo_file && repo_file->profiles.contains(name)) continue;  // replaced: not even checked
    if (const ProfileEntry::Local* local = entry.local()) {
      if (auto resolved = resolver.profile(sink, name, *local, ProfileOrigin::Global, std::nullopt)) {
        entries.emplace_back(std::make_shared<const ResolvedProfile>(std::move(*resolved)));
      }
      continue;
    }
    if (name == "." || name == "..") {
      sink.push(at({}, {"profiles", name}), fmt::format("'{}' isn't a valid remote profile name", name));
      continue;
    }
    const ProfileEntry::Remote& remote = *entry.remote();
    auto parsed = parse_remote(name, remote.remote, remote.color);
    if (!parsed) {
      // One remote can give several problems, each placed at its own field, such as profiles, lab,
      // remote, url.
      for (const RemoteFieldError& e : parsed.error())
        sink.push(at({}, {"profiles", name, "remote", e.field}), e.message);
      continue;
    }
    // Must come before the next line, which moves the parsed profile away.
    remotes.push_back({name, parsed->endpoint.origin_without_slash(), parsed->target.profile});
    entries.emplace_back(std::make_shared<const RemoteProfile>(std::move(*parsed)));
  }

  // Each pair is reported once, at the later profile. There is no early exit: three remotes a, b
  // and c with the same target give three problems, b with a, c with a and c with b.
  for (std::size_t i = 0; i < remotes.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (remotes[i].origin != remotes[j].origin || remotes[i].target != remotes[j].target) continue;
      sink.push(at({}, {"profiles", remotes[i].name}),
                fmt::format("'{}' and '{}' both point at profile '{}' on {}", remotes[i].name, remotes[j].name,
                            remotes[i].target, remotes[i].origin));
    }
  }

  // Built even when problems are already waiting, so that the database check can still compare the
  // profiles that did resolve.
  Catalog catalog(std::move(entries));
  const auto locals = catalog.local_profiles();
  for (std::size_t i = 0; i < locals.size(); ++i) {
    const auto& vector = locals[i]->vector_db;
    if (!vector) continue;
    for (std::size_t j = 0; j < i; ++j) {
      const auto& earlier = locals[j]->vector_db;
      if (!earlier || earlier->db_path.kind != vector->db_path.kind ||
          !same_components(earlier->db_path.path, vector->db_path.path)) {
        continue;
      }
      if (earlier->embeddings != vector->embeddings) {
        Sink& owner = from_repo(locals[i]->origin) ? repo_sink : sink;
        owner.push(
            at({}, {"profiles", locals[i]->name, "vector_db"}),
            fmt::format("db_path '{}' is also used by profile '{}' with different embeddings — one DB file needs "
                        "one embedding model",
                        util::display_path(vector->db_path.path), locals[j]->name));
      }
      // With profiles A, B and C on one file and embeddings x, y and x, B is reported against A,
      // while C matches A and is not compared with B.
      break;  // only the first profile on the same file counts
    }
  }

  const ModelAliasCheck check_model = [&](std::string_view alias) { return resolver.model_problem(alias); };
  for (ConfigError& problem : check_general(file.general, check_model)) {
    sink.push(std::move(problem.path), problem.message);
  }

  // A problem in either file withholds the whole Config; a faulty repository file is not dropped
  // in favour of the global profiles. The resolver's warnings are lost on this path.
  if (!sink.empty() || !repo_sink.empty()) {
    ConfigErrors problems = std::move(sink).take();
    ConfigErrors repo_problems = std::move(repo_sink).take();
    problems.insert(problems.end(), std::make_move_iterator(repo_problems.begin()),
                    std::make_move_iterator(repo_problems.end()));
    return std::unexpected(std::move(problems));
  }
  return Config{
      .mcps = std::move(file.mcps),
      .catalog = std::move(catalog),
      .warnings = std::move(resolver.warnings),
      .general = std::move(file.general),
      .registry = std::make_shared<const ModelRegistry>(std::move(*registry)),
  };
}

}  // namespace corvane::config
