// Writes the crypto fuzz target's starting cases into the corpus folder
// given as the argument: the valid blob, signature and key behind the byte
// that picks their case, and an empty edit list for each edited case.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloud_crypto_fixture.h"

namespace {

void write(const std::filesystem::path& dir, int selector, corvane::cloud::crypto::Bytes bytes) {
  std::ofstream out(dir / ("seed-" + std::to_string(selector) + "-" + std::to_string(bytes.size())),
                    std::ios::binary);
  out.put(static_cast<char>(selector));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const auto& f = corvane::cloud::crypto::fuzz::fixture();
  write(dir, 0, f.blob);
  write(dir, 1, f.signature);
  write(dir, 2, {});
  write(dir, 3, {});
  write(dir, 4, f.keys.public_key.signature_key());
  return 0;
}
