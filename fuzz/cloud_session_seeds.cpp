// Writes the session fuzz target's starting cases into the corpus folder
// given as the argument: the genuine frames in order, streams opened and
// ended on both sides, and a record in two pieces.
#include <vector>

#include "seed_files.h"

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  corvane::fuzz::write_seed(*dir, 0, std::vector<std::uint8_t>{0x00, 0x04, 0x08, 0x0c});
  // (id, message) pairs: open 1 (attach), text, end, end; open 0x80000001 (list), end, head, end.
  corvane::fuzz::write_seed(*dir, 1,
                            std::vector<std::uint8_t>{1, 0x10, 1, 1, 1, 4, 1, 4, 0x81, 0, 0x81, 4, 0x81, 3, 0x81, 4});
  // Start (5), data "he", data "llo", end.
  corvane::fuzz::write_seed(*dir, 2, std::vector<std::uint8_t>{0, 5, 0, 2, 2, 'h', 'e', 2, 3, 'l', 'l', 'o', 4});
  return 0;
}
