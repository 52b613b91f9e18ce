// A home for `corvane --stdio` runs against the fake provider: fresh XDG
// folders under `root`, a work folder, and a config.yaml with one model
// ("fast", 32000 tokens) of an OpenAI-type provider at `base_url`, and
// `extra` appended to it. The environment holds nothing else of this
// machine's.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace corvane::e2e {

struct StdioHome {
  std::map<std::string, std::string> env;
  std::string work;  // canonical
};

inline StdioHome make_stdio_home(const std::filesystem::path& root, const std::string& base_url,
                                 const std::string& extra = "") {
  namespace fs = std::filesystem;
  fs::create_directories(root / "work" / "src");
  fs::create_directories(root / "config" / "corvane");
  std::ofstream(root / "config" / "corvane" / "config.yaml")
      << "providers:\n"
         "  - name: fake\n"
         "    type: openai\n"
         "    api_key: test-key\n"
         "    base_url: "
      << base_url
      << "\n"
         "    models:\n"
         "      - {name: fake-model, alias: fast, context_size: 32000}\n"
         "profiles:\n"
         "  work:\n"
         "    agents:\n"
         "      main: {model: fast}\n"
      << extra;
  return StdioHome{{{"HOME", root.string()},
                    {"XDG_CONFIG_HOME", (root / "config").string()},
                    {"XDG_DATA_HOME", (root / "data").string()},
                    {"XDG_CACHE_HOME", (root / "cache").string()},
                    {"PATH", "/usr/bin:/bin"}},
                   fs::canonical(root / "work").string()};
}

}  // namespace corvane::e2e
