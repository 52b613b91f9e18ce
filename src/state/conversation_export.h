// A stored conversation exported for the user: its file's JSON, or a
// Markdown transcript of its messages. Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "storage/conversation.h"
#include "util/error.h"

namespace corvane::state {

// Heading with the name (not the title), model and creation time (UTC),
// then every stored message, compacted or not, as a section. Nothing is
// escaped; thinking, attachments, sources, times and todos are left out.
[[nodiscard]] std::string export_markdown(const storage::Conversation& conversation);

// "json" (the conversation file's bytes), "markdown" or "md" (exactly so
// written); any other format is an error naming the two choices.
[[nodiscard]] std::expected<std::string, util::Error> export_as(const storage::Conversation& conversation,
                                                                std::string_view format);

}  // namespace corvane::state
