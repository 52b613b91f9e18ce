/*
 * Turns a conversation record into text in one of two forms. export_as picks the form by an exact,
 * case-sensitive match on its name and leaves JSON to the storage layer. export_markdown writes a
 * heading block, then visits each message in stored order, so the kind of message held decides the
 * section's layout. Everything is appended to one string.
 */
#include "state/conversation_export.h"

#include <iterator>
#include <variant>

#include <fmt/format.h>

#include "util/timestamp.h"

namespace corvane::state {

namespace {

using storage::Message;

// One overload per message kind and no catch-all, so a kind none of them accepts stops the build
// at std::visit.
struct MarkdownSection {
  std::string& out;

  void operator()(const Message::User& m) const {
    fmt::format_to(std::back_inserter(out), "## User\n\n{}\n\n", m.content);
  }
  void operator()(const Message::Assistant& m) const {
    fmt::format_to(std::back_inserter(out), "## Assistant\n\n{}\n\n", m.content);
  }
  void operator()(const Message::ToolCall& m) const {
    fmt::format_to(std::back_inserter(out), "### Tool Call: {}\n\n```json\n{}\n```\n\n", m.tool_name, m.arguments);
  }
  void operator()(const Message::ToolResult& m) const {
    fmt::format_to(std::back_inserter(out), "### Tool Result: {}\n\n{}\n\n", m.tool_name, m.result);
  }
  void operator()(const Message::Summary& m) const {
    fmt::format_to(std::back_inserter(out), "## Summary\n\n{}\n\n", m.content);
  }
};

}  // namespace

std::string export_markdown(const storage::Conversation& conversation) {
  // With a zero offset the time stays in UTC, so the text does not depend on the machine's time
  // zone.
  const util::CivilTime created = util::to_civil(conversation.created_at, 0);
  std::string out;
  fmt::format_to(std::back_inserter(out), "# {}\n\n**Model:** {}\n**Created:** {:04}-{:02}-{:02} {:02}:{:02}:{:02}\n\n",
                 conversation.name, conversation.model, created.year, created.month, created.day, created.hour,
                 created.minute, created.second);
  for (const auto& message : conversation.messages) std::visit(MarkdownSection{out}, message.value);
  return out;
}

std::expected<std::string, util::Error> export_as(const storage::Conversation& conversation, std::string_view format) {
  if (format == "json") return storage::to_pretty_json(conversation);
  if (format == "markdown" || format == "md") return export_markdown(conversation);
  return std::unexpected(util::Error(fmt::format("Unknown format '{}'. Use 'json' or 'markdown'.", format)));
}

}  // namespace corvane::state
