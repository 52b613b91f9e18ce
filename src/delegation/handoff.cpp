/*
 * Turns a sub-agent run that ended early into the text its orchestrator reads. A prompt error goes
 * through classify, which settles the kind, the reason and which message history to use; build
 * then takes that Handoff through has_work, render_transcript, the summariser and format_result.
 * The summary is the model's reply if that is not blank, else the cut result of
 * last_assistant_text, else it stays empty and format_result says so. Calls share no mutable
 * state: each hand-off lives in its own Handoff value and in build's coroutine frame.
 */
#include "delegation/handoff.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/log.h"
#include "util/text.h"

namespace corvane::delegation::handoff {
namespace {

// The tests capture log lines under corvane::pipeline and compare this target word for word, so a
// rename has to be made there too.
constexpr std::string_view kLogTarget = "corvane::pipeline::handoff";
constexpr std::string_view kEllipsis = "…";

constexpr std::size_t kReasonBytes = 300;
constexpr std::size_t kUserTextBytes = 2000;
constexpr std::size_t kToolResultBytes = 500;
constexpr std::size_t kAssistantTextBytes = 1000;
constexpr std::size_t kArgumentBytes = 200;
// The head and tail budgets add up to exactly this limit (12288 + 36864 = 49152). Keep that sum
// when changing one of the three, as the elision step in render_transcript relies on it.
constexpr std::size_t kTranscriptBytes = 49152;
constexpr std::size_t kHeadBytes = 12288;
constexpr std::size_t kTailBytes = 36864;
constexpr std::size_t kSummaryBytes = 4096;
constexpr std::size_t kFallbackBytes = 1500;

// The transcript is appended straight after this text, so the closing line feed is what puts its
// first entry on a line of its own.
constexpr std::string_view kSummaryRequest =
    "A sub-agent was interrupted before it finished the task shown at the top of the transcript below. Write a "
    "handoff briefing for the orchestrator that delegated it. No preamble, no apology — just:\n"
    "\n"
    "1. What it actually did: files touched, commands run, searches made.\n"
    "2. What it found or concluded: concrete facts, names, paths, numbers.\n"
    "3. Exactly where it stopped, and what remains unfinished.\n"
    "\n"
    "Be specific and dense. 200 words maximum. If the transcript shows nothing was accomplished, say exactly that in "
    "one line.\n"
    "\n"
    "--- SUB-AGENT TRANSCRIPT ---\n";

// The limit counts only the bytes kept, and the ellipsis comes on top: 3000 letters cut at 2000
// give 2000 letters plus "…". A text of exactly the limit stays whole.
std::string cut(std::string_view text, std::size_t limit) { return util::truncate_with_suffix(text, limit, kEllipsis); }

bool blank(std::string_view text) { return util::trim_whitespace(text).empty(); }

// The error's own history when it carries one.
const std::vector<llm::Message>* carried_history(const llm::PromptError& error) {
  return std::visit(
      [](const auto& cause) -> const std::vector<llm::Message>* {
        // Chosen at compile time for each alternative of the variant: a cause type with a member
        // called history is picked up without being named here. The pointer leads into the error
        // itself, so it is valid only as long as the error is.
        if constexpr (requires { cause.history; }) {
          return &cause.history;
        } else {
          return nullptr;
        }
      },
      error.cause);
}

// How many of `lengths`, taken from the front, fit `budget`, each line
// after the first costing one byte more for its line feed.
std::size_t lines_within(const std::vector<std::size_t>& lengths, std::size_t budget, bool from_back,
                         std::size_t available) {
  std::size_t sum = 0, taken = 0;
  while (taken < available) {
    const std::size_t len = lengths[from_back ? lengths.size() - 1 - taken : taken];
    sum += len;
    // Tested before the line's own feed is added, so the last line taken pays for no feed. With
    // 99-byte lines and a budget of 12288, 122 lines cost 12199 and fit, while a 123rd would bring
    // the sum to 12299.
    if (sum > budget) break;
    ++taken;
    sum += 1;
  }
  return taken;
}

}  // namespace

Handoff Handoff::context_exceeded(std::vector<llm::Message> messages) {
  return Handoff{Kind::ContextExceeded, {}, std::move(messages)};
}

Handoff Handoff::failed(std::string reason, std::vector<llm::Message> messages) {
  return Handoff{Kind::Failed, std::move(reason), std::move(messages)};
}

std::string_view Handoff::class_word() const { return kind == Kind::ContextExceeded ? "context-exceeded" : "failed"; }

Handoff classify(const llm::PromptError& error, std::vector<llm::Message> snapshot) {
  const auto* carried = carried_history(error);
  // Copies the error's history, or moves the snapshot out when there is none or it is empty.
  // Because of that move it may run only once per call, which holds as each branch below returns
  // right after using it.
  auto messages = [&] { return carried != nullptr && !carried->empty() ? *carried : std::move(snapshot); };
  if (std::holds_alternative<llm::CompletionError>(error.cause)) {
    // Takes the snapshot directly, without looking at the carried history. The error text is cut
    // here, while the other reasons are cut only in format_result.
    return Handoff::failed(cut(error.to_string(), kReasonBytes), std::move(snapshot));
  }
  if (const auto* limit = std::get_if<llm::PromptError::MaxTurns>(&error.cause)) {
    return Handoff::failed(fmt::format("reached its max turn limit ({})", limit->max_turns), messages());
  }
  if (const auto* cancelled = std::get_if<llm::PromptError::Cancelled>(&error.cause)) {
    // The comparison is exact: only a cancellation with this very string counts as a used-up
    // context, and its reason is then dropped. Any other string becomes a failure that quotes it.
    if (cancelled->reason == kContextStopReason) return Handoff::context_exceeded(messages());
    return Handoff::failed("cancelled: " + cancelled->reason, messages());
  }
  // Takes for granted that one alternative is left. A cause not handled above would make std::get
  // throw std::bad_variant_access, so a new one needs its own branch before this line.
  const auto& unknown = std::get<llm::PromptError::UnknownTool>(error.cause);
  return Handoff::failed(fmt::format("called an unknown tool `{}`", unknown.tool_name), messages());
}

bool has_work(std::span<const llm::Message> messages) {
  for (const auto& message : messages) {
    if (const auto* user = message.as_user()) {
      for (const auto& part : user->content) {
        // A returned tool counts even if its result is empty. User text does not count, since it
        // may be just the task, and neither does a tool call without a result.
        if (std::holds_alternative<llm::ToolResult>(part)) return true;
      }
    } else if (const auto* assistant = message.as_assistant()) {
      for (const auto& part : assistant->content) {
        if (const auto* text = std::get_if<llm::Text>(&part); text != nullptr && !blank(text->text)) return true;
      }
    }
  }
  return false;
}

std::optional<std::string> last_assistant_text(std::span<const llm::Message> messages) {
  // Walks backwards through the messages and through the parts of each, so a final message with
  // only tool calls or blank text is passed over in favour of an older one.
  for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
    const auto* assistant = m->as_assistant();
    if (assistant == nullptr) continue;
    for (auto part = assistant->content.rbegin(); part != assistant->content.rend(); ++part) {
      if (const auto* text = std::get_if<llm::Text>(&*part); text != nullptr && !blank(text->text)) return text->text;
    }
  }
  return std::nullopt;
}

std::string render_transcript(std::span<const llm::Message> messages) {
  // One entry per step, not per line of text: an entry may hold line feeds of its own, and it is
  // kept or elided as a whole.
  std::vector<std::string> lines;
  std::map<std::string, std::string, std::less<>> tool_names;  // call ids to tool names
  for (const auto& message : messages) {
    if (const auto* user = message.as_user()) {
      for (const auto& part : user->content) {
        if (const auto* text = std::get_if<llm::Text>(&part)) {
          lines.push_back("User: " + cut(text->text, kUserTextBytes));
        } else if (const auto* result = std::get_if<llm::ToolResult>(&part)) {
          // Finds only calls that came earlier in the history. A result whose id matches none of
          // them is shown under the plain name "tool".
          const auto name = tool_names.find(result->id);
          lines.push_back(fmt::format("Tool [{}] returned: {}", name == tool_names.end() ? "tool" : name->second,
                                      cut(llm::tool_result_text(*result), kToolResultBytes)));
        }
      }
    } else if (const auto* assistant = message.as_assistant()) {
      for (const auto& part : assistant->content) {
        if (const auto* text = std::get_if<llm::Text>(&part)) {
          lines.push_back("Assistant: " + cut(text->text, kAssistantTextBytes));
        } else if (const auto* call = std::get_if<llm::ToolCall>(&part)) {
          lines.push_back(fmt::format("Assistant called {}({})", call->name, cut(call->arguments, kArgumentBytes)));
          tool_names[call->id] = call->name;
          // A result may refer to its call by either id, so both lead to the same name. If an id
          // is used again, the later call's name replaces the earlier one.
          if (call->item_id) tool_names[*call->item_id] = call->name;
        }
      }
    }
  }

  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  if (joined.size() <= kTranscriptBytes) return joined;

  std::vector<std::size_t> lengths;
  lengths.reserve(lines.size());
  for (const auto& line : lines) lengths.push_back(line.size());
  const std::size_t head = lines_within(lengths, kHeadBytes, false, lines.size());
  // The tail may draw only on lines the head left over, so no line is kept twice.
  const std::size_t tail = lines_within(lengths, kTailBytes, true, lines.size() - head);
  // Can happen just past the limit: a head of 12288 bytes, the feed between the parts and a tail
  // of 36864 bytes make 49153, yet every line is taken and there is nothing to elide.
  if (head + tail == lines.size()) return joined;

  std::vector<std::string_view> kept(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head));
  // The kept views point into this string and into lines, so both must stay alive and unchanged
  // until the join below has copied them.
  const std::string marker = fmt::format("[... {} earlier steps elided ...]", lines.size() - head - tail);
  kept.push_back(marker);
  kept.insert(kept.end(), lines.end() - static_cast<std::ptrdiff_t>(tail), lines.end());
  return fmt::format("{}", fmt::join(kept, "\n"));
}

std::string format_result(std::string_view role, Handoff::Kind kind, std::string_view reason,
                          const std::optional<std::string>& summary) {
  const bool context = kind == Handoff::Kind::ContextExceeded;
  const std::string header =
      context ? fmt::format("[delegate:{}] INTERRUPTED — the subagent context exceeded its max threshold.", role)
              : fmt::format("[delegate:{}] INTERRUPTED — error: {}", role, cut(reason, kReasonBytes));
  // Only the summary is cut, never the finished text, so the advice after it survives a summary of
  // any length.
  const std::string body = summary ? "Here is a summary of what it was doing:\n\n" + cut(*summary, kSummaryBytes)
                                   : std::string("No summary of its work is recoverable.");
  const std::string_view advice =
      context ? "[The task was NOT completed. Your call: re-delegate only the remaining slice, split it across several "
                "smaller delegations, pick a different role, or finish it yourself. Re-sending this same task will hit "
                "the same limit again.]"
              : "[The task was NOT completed. Your call: if that error looks transient, re-delegate as-is; otherwise "
                "narrow the task, split it across several delegations, or pick a different role.]";
  return fmt::format("{}\n\n{}\n\n{}", header, body, advice);
}

// The parameters are taken by value so that they live in the coroutine frame; references could
// dangle while the summariser is awaited.
boost::asio::awaitable<std::string> build(Handoff handoff, std::string role, MakeSummariser make_summariser) {
  if (handoff.messages.empty() || !has_work(handoff.messages)) {
    log::warn(kLogTarget,
              "Sub-agent delegation interrupted with no summarisable work role={} class={} summarised=false", role,
              handoff.class_word());
    co_return format_result(role, handoff.kind, handoff.reason, std::nullopt);
  }
  std::string prompt = std::string(kSummaryRequest) + render_transcript(handoff.messages);

  std::optional<std::string> summary;
  // Called only once there is work to summarise, so a run that did nothing builds no summariser.
  // The local keeps its shared pointer alive across the await.
  auto summariser = make_summariser();
  if (!summariser) {
    log::warn(kLogTarget, "Could not build a summariser for the sub-agent handoff role={} error={}", role,
              summariser.error());
  } else {
    auto reply = co_await (*summariser)->summarize(std::move(prompt));
    if (!reply) {
      log::warn(kLogTarget, "Sub-agent handoff summarisation failed role={} error={}", role, reply.error().to_string());
    } else if (!blank(*reply)) {
      // A blank reply is treated like a failure but logs no warning of its own; it shows only as
      // summarised=false in the last log line.
      summary = std::move(*reply);
    }
  }
  // Recorded before the fallback fills summary, so the log tells a model's summary from the
  // sub-agent's own last words.
  const bool summarised = summary.has_value();
  if (!summary) {
    // May find nothing even though has_work was true, as when the run left only tool calls and
    // results. The summary then stays empty.
    if (auto last = last_assistant_text(handoff.messages)) summary = cut(*last, kFallbackBytes);
  }
  log::warn(kLogTarget,
            "Sub-agent delegation interrupted; handing summary back to the orchestrator role={} class={} "
            "summarised={}",
            role, handoff.class_word(), summarised);
  co_return format_result(role, handoff.kind, handoff.reason, summary);
}

}  // namespace corvane::delegation::handoff
