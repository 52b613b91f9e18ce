// Writes the configuration fuzz target's starting cases from the
// configuration check's own cases (tests/config/cases, named second): each
// global.yaml behind the byte that reads it as the global file, each
// repo.yaml behind the one that reads it as a repository's.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "seed_files.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto dir = corvane::fuzz::corpus_dir(2, argv);
  if (!dir) return 2;
  int n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[2])) {
    const auto name = entry.path().filename();
    if (name != "global.yaml" && name != "repo.yaml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const char pick = name == "repo.yaml" ? 1 : 0;
    corvane::fuzz::write_text_seed(*dir, std::to_string(n++), std::string(1, pick) + text.str());
  }
  return n > 0 ? 0 : 1;
}
