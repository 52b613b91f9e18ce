// Config: one validated configuration, made from the global config.yaml
// and, when there is one, the working directory's .corvane/config.yaml.
// Config::parse checks two texts and reports every problem it finds;
// Config::load finds and reads the two files first. A Config is never
// changed after it is made: a reload makes a new one. Its profile records
// and registry are shared read-only, so any thread may read it.
//
// Config::load reads files and blocks: call it from the blocking pool, not
// the event loop. Config::parse touches nothing outside its arguments but
// the HOME it expands "~" database paths with and the links on the way to a
// repository profile's database (followed, never changed); any thread,
// several at once.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "config/profiles/model_registry.h"
#include "config/resolve/catalog.h"
#include "config/settings/general.h"
#include "config/settings/mcp_server_config.h"
#include "config/yaml/config_error.h"

namespace corvane::config {

struct Document;  // config/yaml/yaml_tree.h

// One configuration file handed to Config::parse.
struct ConfigSource {
  std::filesystem::path path;
  std::string text;
};

// Why Config::load gave no Config.
struct ConfigLoadError {
  struct NotFound {  // no global file (or no configuration directory)
    std::filesystem::path path;
  };
  struct Legacy {  // the global file still uses the pre-0.24 layout
    std::filesystem::path path;
  };
  struct Invalid {  // every problem Config::parse found
    ConfigErrors problems;
  };
  struct Io {  // the file exists but cannot be read as UTF-8 text
    std::filesystem::path path;
    // The system's message, "stream did not contain valid UTF-8", or why the
    // file is refused: not a regular file, over the size limit, or (the
    // repository's) a link that resolves outside the repository.
    std::string reason;
  };
  std::variant<NotFound, Legacy, Invalid, Io> value;
};

struct Config {
  std::vector<McpServerConfig> mcps;  // the global file's, unchanged, in file order
  Catalog catalog;
  std::vector<std::string> warnings;              // in the order raised; start-up prints each
  General general;                                // as read, defaults in place
  std::shared_ptr<const ModelRegistry> registry;  // never null

  // Every problem of the global file in the order found, then every
  // problem of the repository file; or the Config. Three cases end with
  // one problem: a global file in the pre-0.24 layout, and a reading
  // failure of either file.
  [[nodiscard]] static std::expected<Config, ConfigErrors> parse(const ConfigSource& global,
                                                                 const std::optional<ConfigSource>& repo,
                                                                 std::span<const std::string> skill_names);

  // config.yaml of the per-user configuration directory, and unless
  // `skip_repo` the file cwd/.corvane/config.yaml when it is there.
  [[nodiscard]] static std::expected<Config, ConfigLoadError> load(const std::filesystem::path& cwd, bool skip_repo,
                                                                   std::span<const std::string> skill_names);

  // load with the configuration directory given; none gives NotFound
  // carrying `cwd`, the place the callers then show.
  [[nodiscard]] static std::expected<Config, ConfigLoadError> load_from(
      const std::optional<std::filesystem::path>& config_dir, const std::filesystem::path& cwd, bool skip_repo,
      std::span<const std::string> skill_names);

 private:
  // A file and the tree of its text: each text is parsed once, and the
  // layout checks and the reading share that tree.
  struct Tree {
    const ConfigSource& file;
    const Document& doc;
  };
  // parse after the global file's layout check, which its callers make.
  [[nodiscard]] static std::expected<Config, ConfigErrors> parse_trees(Tree global, std::optional<Tree> repo,
                                                                       std::span<const std::string> skill_names);
};

}  // namespace corvane::config
