#include "storage/conversation.h"

#include <cmath>

#include "storage/json_support.h"
#include "util/json_writer.h"

namespace corvane::storage {
namespace {

using nlohmann::ordered_json;

double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

ordered_json to_json(const LaneMetadata& lane) {
  ordered_json out = ordered_json::object();
  out["lane"] = lane.lane;
  out["input_tokens"] = lane.input_tokens;
  out["output_tokens"] = lane.output_tokens;
  out["api_calls"] = lane.api_calls;
  out["cost"] = finite_or_zero(lane.cost);
  return out;
}

ordered_json to_json(const ConversationMetadata& m) {
  ordered_json out = ordered_json::object();
  out["message_count"] = m.message_count;
  out["total_input_tokens"] = m.total_input_tokens;
  out["total_output_tokens"] = m.total_output_tokens;
  out["total_api_calls"] = m.total_api_calls;
  out["total_cost"] = finite_or_zero(m.total_cost);
  if (!m.lanes.empty()) out["lanes"] = array_of(m.lanes);
  if (m.last_orchestrator_input_tokens) out["last_orchestrator_input_tokens"] = *m.last_orchestrator_input_tokens;
  return out;
}

std::uint64_t draw_history_epoch() {
  constexpr std::uint64_t kMask = (std::uint64_t{1} << 53) - 1;
  for (;;) {
    const auto bytes = util::Uuid::new_v4().bytes();
    std::uint64_t n = 0;
    for (std::size_t i = 8; i < 16; ++i) n = (n << 8) | bytes[i];
    if ((n & kMask) != 0) return n & kMask;
  }
}

Conversation Conversation::create(std::string name, std::string provider_name, std::string model, std::string cwd) {
  Conversation c;
  c.id = util::Uuid::new_v4();
  c.history_epoch = draw_history_epoch();
  c.name = std::move(name);
  c.created_at = util::Timestamp::now();
  c.updated_at = c.created_at;
  c.provider_name = std::move(provider_name);
  c.model = std::move(model);
  c.cwd = std::move(cwd);
  c.todos = TodoList::new_list();
  return c;
}

ConversationSummary ConversationSummary::of(const Conversation& c) {
  return ConversationSummary{
      .id = c.id,
      .name = c.title.value_or(c.name),
      .title = c.title,
      .created_at = c.created_at,
      .updated_at = c.updated_at,
      .message_count = c.metadata.message_count,
      .provider_name = c.provider_name,
      .model = c.model,
      .cwd = c.cwd,
      .profile = c.profile,
  };
}

ordered_json to_json(const Conversation& c) {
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
  out["metadata"] = to_json(c.metadata);
  out["todos"] = to_json(c.todos);
  if (c.agent) out["agent"] = *c.agent;
  if (c.profile) out["profile"] = *c.profile;
  if (!c.subagent_models.empty()) {
    ordered_json models = ordered_json::object();
    for (const auto& [role, alias] : c.subagent_models) models[role] = alias;
    out["subagent_models"] = std::move(models);
  }
  return out;
}

std::string to_pretty_json(const Conversation& conversation) {
  return util::json::write_pretty(to_json(conversation));
}

ordered_json to_json(const ConversationSummary& s) {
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

util::json::Result<Conversation> parse_conversation(std::string_view text) {
  return util::json::read_text(text, &util::json::read<Conversation>);
}

}  // namespace corvane::storage

namespace corvane::util::json {

using storage::Conversation;
using storage::ConversationMetadata;
using storage::ConversationSummary;
using storage::LaneMetadata;

Result<LaneMetadata> Codec<LaneMetadata>::read(Reader& reader) {
  LaneMetadata lane;
  StructReader s("struct LaneMetadata");
  s.required("lane", lane.lane)
      .defaulted("input_tokens", lane.input_tokens)
      .defaulted("output_tokens", lane.output_tokens)
      .defaulted("api_calls", lane.api_calls)
      .defaulted("cost", lane.cost);
  TRY(s.read(reader));
  return lane;
}

Result<ConversationMetadata> Codec<ConversationMetadata>::read(Reader& reader) {
  ConversationMetadata m;
  StructReader s("struct ConversationMetadata");
  s.defaulted("message_count", m.message_count)
      .defaulted("total_input_tokens", m.total_input_tokens)
      .defaulted("total_output_tokens", m.total_output_tokens)
      .defaulted("total_api_calls", m.total_api_calls)
      .defaulted("total_cost", m.total_cost)
      .defaulted("lanes", m.lanes)
      .defaulted("last_orchestrator_input_tokens", m.last_orchestrator_input_tokens);
  TRY(s.read(reader));
  return m;
}

Result<Conversation> Codec<Conversation>::read(Reader& reader) {
  Conversation c;  // todos: no items, next id 0
  StructReader s("struct Conversation");
  s.required("id", c.id)
      .defaulted("history_epoch", c.history_epoch)
      .required("name", c.name)
      .defaulted("title", c.title)
      .defaulted("title_provisional", c.title_provisional)
      .required("created_at", c.created_at)
      .required("updated_at", c.updated_at)
      .required("messages", c.messages)
      .defaulted("provider_name", c.provider_name)
      .required("model", c.model)
      .defaulted("cwd", c.cwd)
      .required("metadata", c.metadata)
      .defaulted("todos", c.todos)
      .defaulted("agent", c.agent)
      .alias("pipeline")
      .defaulted("profile", c.profile)
      .defaulted("subagent_models", c.subagent_models);
  TRY(s.read(reader));
  return c;
}

Result<ConversationSummary> Codec<ConversationSummary>::read(Reader& reader) {
  ConversationSummary summary;
  StructReader s("struct ConversationSummary");
  s.required("id", summary.id)
      .required("name", summary.name)
      .defaulted("title", summary.title)
      .required("created_at", summary.created_at)
      .required("updated_at", summary.updated_at)
      .required("message_count", summary.message_count)
      .defaulted("provider_name", summary.provider_name)
      .required("model", summary.model)
      .required("cwd", summary.cwd)
      .defaulted("profile", summary.profile);
  TRY(s.read(reader));
  return summary;
}

}  // namespace corvane::util::json
