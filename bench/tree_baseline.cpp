/*
 * Turns a whole conversation, or the conversation index, into an in-memory JSON tree. The two
 * `tree_of` functions are the entry points; they hand nested values to the `tree` overloads, one
 * per storage type, and vectors go through `array_of`, which calls back into those overloads.
 * Nothing is shared between calls, and each result is returned by value. `ordered_json` keeps keys
 * in the order they are first assigned, so the order of the statements is the order of the keys in
 * the dumped text, and moving one changes the bytes.
 */
#include "tree_baseline.h"

#include <cmath>

namespace corvane::bench {
namespace {

using nlohmann::ordered_json;
using namespace storage;

// JSON has no NaN or infinity, and the library dumps either as null; a cost of 0.25 passes
// unchanged, while NaN becomes 0.0, so the field stays a number.
double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

// Keeps the key with an explicit null when the text is unset; an empty string that is set stays
// "". Fields assigned behind an `if` lose their key instead.
ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Declared early because the helpers below use it. The body has to stay after the `tree`
// overloads: its call depends on the item type, and argument-dependent lookup searches that type's
// namespace, not this one.
template <class T>
ordered_json array_of(const std::vector<T>& items);

ordered_json tree(const Attachment& a) {
  ordered_json out = ordered_json::object();
  out["id"] = a.id.to_string();
  out["convo"] = a.convo.to_string();
  out["name"] = a.name;
  out["mime"] = a.mime;
  out["size"] = a.size;
  out["kind"] = a.kind == AttachmentKind::File ? "file" : "image";
  return out;
}

ordered_json tree(const ThinkingBlock& block) {
  ordered_json out = ordered_json::object();
  if (block.kind == ThinkingBlock::Kind::Thinking) {
    out["kind"] = "thinking";
    out["text"] = block.text;
    out["signature"] = block.signature;
  } else {
    out["kind"] = "redacted";
    out["data"] = block.data;
  }
  return out;
}

// There is no default case, so a new kind without its own case would give an empty object.
ordered_json tree(const MessageSource& source) {
  ordered_json out = ordered_json::object();
  switch (source.kind) {
    case MessageSource::Kind::Human: out["kind"] = "human"; break;
    case MessageSource::Kind::Background:
      out["kind"] = "background";
      out["proc_ids"] = source.proc_ids;
      break;
    case MessageSource::Kind::SubAgent:
      out["kind"] = "sub_agent";
      out["role"] = source.role;
      break;
  }
  return out;
}

// Both keys are left out for the ordinary case, so a missing "compacted" stands for false and a
// missing "source" for a human one.
void put_compacted_and_source(ordered_json& out, bool compacted, const MessageSource& source) {
  if (compacted) out["compacted"] = true;
  if (!source.is_human()) out["source"] = tree(source);
}

void put_thinking(ordered_json& out, const std::vector<ThinkingBlock>& thinking) {
  if (!thinking.empty()) out["thinking"] = array_of(thinking);
}

// Visitor that fills the caller's object through a reference, so that object must outlive the
// visit. `std::visit` needs an overload for each alternative; a new message type without one does
// not compile.
struct MessageTree {
  ordered_json& out;
  void operator()(const Message::User& m) const {
    out["role"] = "User";
    out["content"] = m.content;
    if (!m.attachments.empty()) out["attachments"] = array_of(m.attachments);
    put_compacted_and_source(out, m.compacted, m.source);
    out["timestamp"] = util::format_rfc3339_utc(m.timestamp);
  }
  void operator()(const Message::Assistant& m) const {
    out["role"] = "Assistant";
    out["content"] = m.content;
    put_compacted_and_source(out, m.compacted, m.source);
    put_thinking(out, m.thinking);
    out["timestamp"] = util::format_rfc3339_utc(m.timestamp);
    if (m.response_id) out["response_id"] = *m.response_id;
  }
  void operator()(const Message::ToolCall& m) const {
    out["role"] = "ToolCall";
    out["tool_name"] = m.tool_name;
    out["arguments"] = m.arguments;
    if (m.call_id) out["call_id"] = *m.call_id;
    put_compacted_and_source(out, m.compacted, m.source);
    put_thinking(out, m.thinking);
    out["timestamp"] = util::format_rfc3339_utc(m.timestamp);
    if (m.response_id) out["response_id"] = *m.response_id;
  }
  void operator()(const Message::ToolResult& m) const {
    out["role"] = "ToolResult";
    out["tool_name"] = m.tool_name;
    out["arguments"] = m.arguments;
    out["result"] = m.result;
    if (m.call_id) out["call_id"] = *m.call_id;
    put_compacted_and_source(out, m.compacted, m.source);
    out["timestamp"] = util::format_rfc3339_utc(m.timestamp);
  }
  // A summary writes neither "compacted" nor "source".
  void operator()(const Message::Summary& m) const {
    out["role"] = "Summary";
    out["content"] = m.content;
    out["timestamp"] = util::format_rfc3339_utc(m.timestamp);
  }
};

ordered_json tree(const Message& message) {
  ordered_json out = ordered_json::object();
  std::visit(MessageTree{out}, message.value);
  return out;
}

ordered_json tree(const LaneMetadata& lane) {
  ordered_json out = ordered_json::object();
  out["lane"] = lane.lane;
  out["input_tokens"] = lane.input_tokens;
  out["output_tokens"] = lane.output_tokens;
  out["api_calls"] = lane.api_calls;
  out["cost"] = finite_or_zero(lane.cost);
  return out;
}

ordered_json tree(const ConversationMetadata& m) {
  ordered_json out = ordered_json::object();
  out["message_count"] = m.message_count;
  out["total_input_tokens"] = m.total_input_tokens;
  out["total_output_tokens"] = m.total_output_tokens;
  out["total_api_calls"] = m.total_api_calls;
  out["total_cost"] = finite_or_zero(m.total_cost);
  if (!m.lanes.empty()) out["lanes"] = array_of(m.lanes);
  // Tests for presence, not for zero: a recorded count of 0 is still written.
  if (m.last_orchestrator_input_tokens) out["last_orchestrator_input_tokens"] = *m.last_orchestrator_input_tokens;
  return out;
}

ordered_json tree(const TodoList& list) {
  ordered_json tasks = ordered_json::array();
  for (const auto& item : list.tasks) {
    ordered_json o = ordered_json::object();
    o["id"] = item.id;
    o["task"] = item.task;
    o["status"] = to_string(item.status);
    o["created_at"] = util::format_rfc3339_utc(item.created_at);
    o["updated_at"] = util::format_rfc3339_utc(item.updated_at);
    tasks.push_back(std::move(o));
  }
  ordered_json out = ordered_json::object();
  out["tasks"] = std::move(tasks);
  out["next_id"] = list.next_id;
  return out;
}

// Here an unset title drops its key and an unset profile is written as null; the full conversation
// does the reverse for both.
ordered_json tree(const ConversationSummary& s) {
  ordered_json out = ordered_json::object();
  out["id"] = s.id.to_string();
  out["name"] = s.name;
  if (s.title) out["title"] = *s.title;
  out["created_at"] = util::format_rfc3339_utc(s.created_at);
  out["updated_at"] = util::format_rfc3339_utc(s.updated_at);
  out["message_count"] = s.message_count;
  out["provider_name"] = s.provider_name;
  out["model"] = s.model;
  out["cwd"] = s.cwd;
  out["profile"] = optional_text(s.profile);
  return out;
}

template <class T>
ordered_json array_of(const std::vector<T>& items) {
  // Starting from an explicit array makes an empty vector come out as [] rather than null.
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(tree(item));
  return out;
}

}  // namespace

ordered_json tree_of(const Conversation& c) {
  ordered_json out = ordered_json::object();
  out["id"] = c.id.to_string();
  out["history_epoch"] = c.history_epoch;
  out["name"] = c.name;
  out["title"] = optional_text(c.title);
  out["title_provisional"] = c.title_provisional;
  out["created_at"] = util::format_rfc3339_utc(c.created_at);
  out["updated_at"] = util::format_rfc3339_utc(c.updated_at);
  out["messages"] = array_of(c.messages);
  out["provider_name"] = c.provider_name;
  out["model"] = c.model;
  out["cwd"] = c.cwd;
  out["metadata"] = tree(c.metadata);
  out["todos"] = tree(c.todos);
  if (c.agent) out["agent"] = *c.agent;
  if (c.profile) out["profile"] = *c.profile;
  if (!c.subagent_models.empty()) {
    ordered_json models = ordered_json::object();
    // Keys follow the iteration order of the container, as nothing sorts them here.
    for (const auto& [role, alias] : c.subagent_models) models[role] = alias;
    out["subagent_models"] = std::move(models);
  }
  return out;
}

ordered_json tree_of(const ConversationIndex& index) {
  // Built first but assigned last, so "version" and "fingerprint" precede the entries. Each
  // summary is keyed by its id's text and repeats that id inside.
  ordered_json entries = ordered_json::object();
  for (const auto& [id, summary] : index.entries) entries[id.to_string()] = tree(summary);
  ordered_json out = ordered_json::object();
  out["version"] = index.version;
  out["fingerprint"] = index.fingerprint;
  out["entries"] = std::move(entries);
  return out;
}

}  // namespace corvane::bench
