// config_probe GLOBAL [REPO]: reads a global config.yaml and, when given, a
// repository's .corvane/config.yaml, and prints "OK" or the first problem
// as its JSON object. A problem of the global file ends the reading, as it
// does at start-up. Exit status: 0 OK, 1 a problem, 2 a file that cannot be
// read or a wrong command line.
//
// config_probe --load CONFIG_DIR CWD [--skip-repo] [--skill NAME]...: loads
// the configuration as start-up does, with CONFIG_DIR as the per-user
// configuration folder and CWD as the working directory. Prints a summary
// of the loaded configuration (profiles in catalog order with their
// agents, the default profile and agent, the model aliases, the warnings),
// or every problem as one line "{file} {path}: {message}" followed by
// their JSON array, or the one reason nothing was loaded. Exit status: 0
// loaded, 1 not loaded, 2 a wrong command line.
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/load/config.h"
#include "config/load/file_readers.h"
#include "config/yaml/reader_error.h"

namespace {

using corvane::config::ConfigFileKind;

std::optional<std::string> slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

int report(const corvane::config::ReadFailure& failure, ConfigFileKind file) {
  std::cout << to_json(corvane::config::reader_error(failure, file)).dump() << "\n";
  return 1;
}

int read_files(int argc, char** argv) {
  std::optional<std::string> texts[2];
  for (int i = 1; i < argc; ++i) {
    texts[i - 1] = slurp(argv[i]);
    if (!texts[i - 1]) {
      std::cerr << "config_probe: cannot read " << argv[i] << "\n";
      return 2;
    }
  }
  if (auto global = corvane::config::read_config_file(*texts[0]); !global) {
    return report(global.error(), ConfigFileKind::Global);
  }
  if (texts[1]) {
    if (auto repo = corvane::config::read_repo_file(*texts[1]); !repo)
      return report(repo.error(), ConfigFileKind::Repo);
  }
  std::cout << "OK\n";
  return 0;
}

std::string origin_text(corvane::config::ProfileOrigin origin) {
  using corvane::config::ProfileOrigin;
  switch (origin) {
    case ProfileOrigin::Repo: return "repo";
    case ProfileOrigin::RepoOverridesGlobal: return "repo, overrides global";
    case ProfileOrigin::Global: break;
  }
  return "global";
}

void print_summary(const corvane::config::Config& config) {
  for (const auto& entry : config.catalog) {
    if (const auto& remote = entry.remote()) {
      std::cout << "profile " << remote->name << " (remote " << remote->endpoint.origin_without_slash() << " -> "
                << remote->target.profile << ") " << to_string(remote->color) << "\n";
      continue;
    }
    const auto& profile = *entry.local();
    std::cout << "profile " << profile.name << " (" << origin_text(profile.origin) << ") " << to_string(profile.color)
              << "\n";
    if (profile.vector_db) {
      const bool settled = profile.vector_db->db_path.kind == corvane::config::DbPathSpec::Kind::Settled;
      std::cout << "  vector_db " << profile.vector_db->db_path.path.native() << (settled ? "" : " (relative)") << "\n";
    }
    for (const auto& agent : profile.agents) {
      std::cout << "  agent " << agent.name() << ": " << agent.model().alias << "\n";
      for (const auto& sub : agent.subagents) {
        const bool inherited = sub.member.model.alias == agent.model().alias;
        std::cout << "    subagent " << sub.member.name << ": " << sub.member.model.alias
                  << (inherited ? " (inherited)" : "") << "\n";
      }
    }
  }
  if (const auto* home = config.catalog.home()) {
    std::cout << "default: " << home->name();
    if (const auto& local = home->local()) std::cout << " / " << local->default_agent().name();
    std::cout << "\n";
  } else {
    std::cout << "default: none\n";
  }
  std::cout << "models:";
  for (const auto& alias : config.registry->aliases_sorted()) std::cout << " " << alias;
  std::cout << "\n";
  for (const auto& warning : config.warnings) std::cout << "warning: " << warning << "\n";
}

int load(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: config_probe --load CONFIG_DIR CWD [--skip-repo] [--skill NAME]...\n";
    return 2;
  }
  bool skip_repo = false;
  std::vector<std::string> skills;
  for (int i = 4; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--skip-repo") {
      skip_repo = true;
    } else if (arg == "--skill" && i + 1 < argc) {
      skills.emplace_back(argv[++i]);
    } else {
      std::cerr << "config_probe: unknown argument " << arg << "\n";
      return 2;
    }
  }
  using corvane::config::ConfigLoadError;
  auto config = corvane::config::Config::load_from(std::filesystem::path(argv[2]), argv[3], skip_repo, skills);
  if (config) {
    print_summary(*config);
    return 0;
  }
  const auto& error = config.error().value;
  if (const auto* e = std::get_if<ConfigLoadError::NotFound>(&error)) {
    std::cout << "not found: " << e->path.native() << "\n";
  } else if (const auto* e = std::get_if<ConfigLoadError::Legacy>(&error)) {
    std::cout << "pre-0.24 layout: " << e->path.native() << "\n";
  } else if (const auto* e = std::get_if<ConfigLoadError::Io>(&error)) {
    std::cout << "cannot read " << e->path.native() << ": " << e->reason << "\n";
  } else {
    const auto& problems = std::get<ConfigLoadError::Invalid>(error).problems;
    for (const auto& p : problems)
      std::cout << to_string(p.file) << " " << p.dotted_path() << ": " << p.message << "\n";
    std::cout << to_json(problems).dump() << "\n";
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--load") return load(argc, argv);
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: config_probe GLOBAL [REPO]\n       config_probe --load CONFIG_DIR CWD [--skip-repo] "
                 "[--skill NAME]...\n";
    return 2;
  }
  return read_files(argc, argv);
}
