// What the seeds programs of the fuzz targets share: the corpus folder
// named on the command line, and one starting case written behind the
// byte that picks its decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::fuzz {

// The one argument, made a folder if it is not; nothing (after a usage
// line) for any other command line.
inline std::optional<std::filesystem::path> corpus_dir(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return std::nullopt;
  }
  std::filesystem::create_directories(argv[1]);
  return std::filesystem::path(argv[1]);
}

// Named by selector and length, so that seeds of one shape replace each other.
inline void write_seed(const std::filesystem::path& dir, int selector, std::span<const std::uint8_t> bytes) {
  std::ofstream out(dir / ("seed-" + std::to_string(selector) + "-" + std::to_string(bytes.size())), std::ios::binary);
  out.put(static_cast<char>(selector));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A case written as it is, for the targets that read their input whole.
inline void write_text_seed(const std::filesystem::path& dir, const std::string& name, std::string_view text) {
  std::ofstream out(dir / ("seed-" + name), std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Each text as "seed-{n}", n counting from 0, behind what `head(n)` gives.
template <class Head>
void write_numbered_seeds(const std::filesystem::path& dir, std::span<const std::string_view> texts, Head head) {
  int n = 0;
  for (const auto text : texts) {
    write_text_seed(dir, std::to_string(n), head(n) + std::string(text));
    ++n;
  }
}

}  // namespace corvane::fuzz
