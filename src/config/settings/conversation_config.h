// ConversationConfig: "general.conversation", whether and where
// conversations are stored. Value; any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "config/yaml/reader.h"

namespace corvane::config {

struct ConversationConfig {
  bool auto_save = true;  // false: no store is opened, conversations live in memory
  // Used as written: no "~" or variable expansion; relative to the
  // program's working directory. Absent: the per-user conversations folder.
  std::optional<std::filesystem::path> storage_dir;

  // storage_dir compares component by component ("a//b" equals "a/b").
  friend bool operator==(const ConversationConfig&, const ConversationConfig&) = default;
};

// "struct ConversationConfig"; "storage_dir" is optional text.
[[nodiscard]] Status read_value(const Place& place, ConversationConfig& out);

}  // namespace corvane::config
