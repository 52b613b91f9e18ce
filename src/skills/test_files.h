// Writes fixture files for the skills tests. Tests only.
#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

namespace corvane::test {

// Creates the parent folders, then the file with exactly `text`.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace corvane::test
