// The stored records built as ordered_json trees, the way the conversation
// and index files were written before the records were described once: the
// baseline the save benchmarks measure the direct writer against.
#pragma once

#include <nlohmann/json.hpp>

#include "storage/conversation.h"
#include "storage/conversation_index.h"

namespace corvane::bench {

[[nodiscard]] nlohmann::ordered_json tree_of(const storage::Conversation& conversation);
[[nodiscard]] nlohmann::ordered_json tree_of(const storage::ConversationIndex& index);

}  // namespace corvane::bench
