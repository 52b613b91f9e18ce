/*
 * Reads the conversation section, taking the folder as optional text first and turning it into a
 * path.
 */
#include "config/settings/conversation_config.h"

namespace corvane::config {

Status read_value(const Place& place, ConversationConfig& out) {
  const auto read_dir = [](const Place& p, std::optional<std::filesystem::path>& dir) -> Status {
    std::optional<std::string> text;
    TRY(read_value(p, text));
    // Assigns in both cases, so null clears an earlier value, while '' becomes a present but empty
    // path.
    dir = text ? std::optional<std::filesystem::path>(std::move(*text)) : std::nullopt;
    return {};
  };
  return Record(place, "struct ConversationConfig")
      .defaulted("auto_save", out.auto_save)
      .defaulted("storage_dir", out.storage_dir, read_dir)
      .read();
}

}  // namespace corvane::config
