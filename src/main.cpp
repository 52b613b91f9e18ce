// Process entry of the agent program. The full command line comes with the
// runner; for now it answers --version and says what it cannot do yet.
#include <cstdio>
#include <string_view>

#include "util/version.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-V") {
      std::printf("corvane %s\n", corvane::util::kVersion);
      return 0;
    }
  }
  std::printf("corvane %s\n", corvane::util::kVersion);
  std::printf("The assistant is not assembled yet: only --version works in this build.\n");
  return 0;
}
