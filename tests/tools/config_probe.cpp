// config_probe GLOBAL [REPO]: reads a global config.yaml and, when given, a
// repository's .corvane/config.yaml, and prints "OK" or the first problem
// as its JSON object. A problem of the global file ends the reading, as it
// does at start-up. Exit status: 0 OK, 1 a problem, 2 a file that cannot be
// read or a wrong command line.
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "config/file_readers.h"
#include "config/reader_error.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: config_probe GLOBAL [REPO]\n";
    return 2;
  }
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
    if (auto repo = corvane::config::read_repo_file(*texts[1]); !repo) return report(repo.error(), ConfigFileKind::Repo);
  }
  std::cout << "OK\n";
  return 0;
}
