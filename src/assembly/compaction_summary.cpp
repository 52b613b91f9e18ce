/*
 * Turns the older part of a chat into one summary text. compact() picks the eligible rows with
 * live_rows(), works out the split position from keep_recent, renders the rows before it as a
 * transcript and sends that to the model as a single prompt. It works on its own copies and hands
 * back the summary with the split, leaving it to the caller to apply them.
 * create_compaction_model() builds the tool-less agent that answers the prompt.
 */
#include "assembly/compaction_summary.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "util/expected.h"
#include "util/text.h"

namespace corvane::assembly {

namespace {

constexpr std::size_t kArgumentBytes = 200;
constexpr std::size_t kResultBytes = 500;

constexpr std::string_view kPromptHead =
    "Summarize this conversation concisely. Preserve: key decisions, important facts, tool calls and their "
    "results, and any state needed to continue the conversation. Be specific about what was done.";
constexpr std::string_view kPromptTail = "Provide a concise summary that captures the essential context:";

// "512 B", "1.5 KB", "2.0 MB", …
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::string_view kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The bound on `unit` keeps the index inside kUnits: past PB the value just grows, so 2^60 bytes
  // prints as "1024.0 PB".
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, llm::PromptError>> CompactionModel::summarize(
    std::string prompt) const {
  // The coroutine reaches agent_ through `this`, so the model must outlive the await. The empty
  // history makes each summary independent of earlier ones.
  auto reply = co_await agent_.prompt_with_history(llm::Message::user(std::move(prompt)), {});
  if (!reply) co_return std::unexpected(std::move(reply).error());
  co_return std::move(reply->text);
}

std::expected<CompactionModel, util::Error> create_compaction_model(const config::ProviderConfig& provider,
                                                                    const std::optional<std::string>& model_name,
                                                                    const ClientOptions& options) {
  const std::string own = std::visit([](const auto& s) { return s.model; }, provider);
  // Only an absent model_name falls back to `own`; a present but empty string is passed on as it
  // is.
  auto client = TRY(build_client(provider, model_name.value_or(own), ClientUse::Compaction, options));
  llm::AgentSettings settings;
  settings.preamble = std::string(kSummarizerPreamble);
  if (const auto* anthropic = std::get_if<config::AnthropicSettings>(&provider)) {
    settings.max_tokens = anthropic->max_tokens;
  }
  auto agent = std::make_shared<const llm::Agent>(std::move(client.model), std::move(settings), llm::ToolSet{});
  return CompactionModel(DynAgent{DynAgent::kind_of(client.type), std::move(agent)});
}

// The pointers go into `chat`, so the result is valid only while those rows stay in place.
std::vector<LiveRow> live_rows(const ui::ChatRows& chat) {
  std::vector<LiveRow> out;
  for (std::size_t i = 0; i < chat.size(); ++i) {
    if (state::is_eligible_for_compaction(chat[i])) out.push_back({i, &chat[i]});
  }
  return out;
}

std::string attachments_note(const state::UploadStore& uploads, std::span<const storage::Attachment> attachments) {
  if (attachments.empty()) return {};
  std::string out = "[Attached files — read them with your file tools]";
  for (const auto& a : attachments) {
    const std::filesystem::path path = uploads.root / a.convo.to_string() / a.id.to_string() / a.name;
    out += fmt::format("\n- {} ({}, {}): {}", a.name, a.mime, size_text(a.size), util::display_path(path));
  }
  return out;
}

std::string format_chat_messages_for_summary(std::span<const ui::ChatMessage> rows, const state::UploadStore& uploads) {
  std::string out = "Previous conversation:\n\n";
  for (const auto& row : rows) {
    switch (row.role) {
      case ui::MessageRole::User:
        out += "User: " + row.content + "\n";
        if (!row.attachments.empty()) out += attachments_note(uploads, row.attachments) + "\n";
        out += "\n";
        break;
      case ui::MessageRole::Agent: out += "Assistant: " + row.content + "\n\n"; break;
      // Adds no text, yet an eligible system row still counts towards keep_recent when compact()
      // places the split.
      case ui::MessageRole::System: break;
      case ui::MessageRole::ToolCall:
        out += "Assistant [called " + row.tool_name.value_or("unknown") + "(" +
               std::string(util::truncate_to_char_boundary(row.tool_args.value_or("{}"), kArgumentBytes)) + ")]\n\n";
        break;
      case ui::MessageRole::ToolResult:
        out += "Tool [" + row.tool_name.value_or("unknown") + "] returned: " +
               std::string(util::truncate_to_char_boundary(row.tool_result.value_or(""), kResultBytes)) + "\n\n";
        break;
      // An earlier summary is fed back in, so what it covered can carry over into the new one.
      case ui::MessageRole::Summary: out += "Previous summary: " + row.content + "\n\n"; break;
    }
  }
  return out;
}

boost::asio::awaitable<std::expected<state::CompactionResult, std::string>> compact(
    state::ContextManager context, std::shared_ptr<const state::CompactionModel> model, ui::ChatRows chat,
    state::UploadStore uploads) {
  if (!model) co_return std::unexpected(std::string("No compaction model available for summarization"));
  const std::vector<LiveRow> live = live_rows(chat);
  const std::uint64_t keep = context.settings.keep_recent;
  // Must come before the subtraction below, which would wrap around for a larger `keep`. It also
  // catches a chat without live rows, as 0 >= 0 holds even for `keep` 0.
  if (keep >= live.size()) co_return std::unexpected(std::string("Not enough uncompacted messages to compact"));
  // An index into the whole chat, not into `live`: with live rows at 0, 2, 4, 5, 6, 7 and `keep`
  // 2, live[6 - 2] gives split 6. For `keep` 0 that element would be one past the end, hence the
  // separate case.
  const std::size_t split = keep == 0 ? chat.size() : live[live.size() - keep].position;
  std::vector<ui::ChatMessage> summarised;
  for (const LiveRow& r : live) {
    // Copied because the formatter takes a contiguous span, while live rows can have skipped rows
    // between them.
    if (r.position < split) summarised.push_back(*r.row);
  }
  const std::string prompt = std::string(kPromptHead) + "\n\n" + format_chat_messages_for_summary(summarised, uploads) +
                             "\n\n" + std::string(kPromptTail);
  // This coroutine's frame holds `model`, which keeps it alive while the reply is pending.
  auto summary = co_await model->summarize(prompt);
  if (!summary) co_return std::unexpected("Compaction summarization failed: " + summary.error().to_string());
  // Trimming serves the check alone; the summary is returned with its whitespace as it came.
  if (util::trim_whitespace(*summary).empty()) {
    co_return std::unexpected(std::string("Compaction summarization failed: the summarizer answered with no text"));
  }
  co_return state::CompactionResult{std::move(*summary), split};
}

}  // namespace corvane::assembly
