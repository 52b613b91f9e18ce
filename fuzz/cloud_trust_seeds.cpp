// Writes the trust fuzz target's starting cases into the corpus folder
// given as the argument: each case with its valid values unedited.
#include <vector>

#include "seed_files.h"

// Two edits that cancel, so that seeds of one case differ in length.
#define SAME 0, 0, 1, 0, 0, 1

int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  corvane::fuzz::write_seed(*dir, 0, std::vector<std::uint8_t>{3});        // all four entries
  corvane::fuzz::write_seed(*dir, 1, std::vector<std::uint8_t>{2});        // entries 2 and 3
  corvane::fuzz::write_seed(*dir, 1, std::vector<std::uint8_t>{7, SAME});  // a refetch of all four
  corvane::fuzz::write_seed(*dir, 2, std::vector<std::uint8_t>{3, 0});     // head 3, peer b
  corvane::fuzz::write_seed(*dir, 3, std::vector<std::uint8_t>{0});        // the handshake as sent
  corvane::fuzz::write_seed(*dir, 3, std::vector<std::uint8_t>{2, SAME});
  corvane::fuzz::write_seed(*dir, 4, std::vector<std::uint8_t>{0, 0});           // the request, at its date
  corvane::fuzz::write_seed(*dir, 4, std::vector<std::uint8_t>{1, 0x40, SAME});  // the rejection, 1024 s late
  return 0;
}
