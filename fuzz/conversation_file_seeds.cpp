// Writes the conversation file fuzz target's starting cases: small stored
// conversations as the tests build them, every kind of message in them.
#include <string>

#include "seed_files.h"
#include "storage/large_fixture.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  namespace storage = corvane::storage;
  for (const std::size_t count : {0, 1, 3, 7}) {
    corvane::fuzz::write_text_seed(
        *dir, std::to_string(count),
        storage::to_pretty_json(corvane::test::conversation(count, corvane::test::Texts::Hard, 1)));
  }
  return 0;
}
