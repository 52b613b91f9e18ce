#include "ui/session_info.h"

#include "ui/json_support.h"
#include "util/utf8.h"

namespace corvane::ui {

nlohmann::ordered_json to_json(const ConversationState& conversation) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = conversation.id;
  out["name"] = conversation.name;
  out["model"] = conversation.model;
  out["message_count"] = conversation.message_count;
  out["updated_at"] = conversation.updated_at.to_string();
  return out;
}

std::expected<nlohmann::ordered_json, util::Error> to_json(const WelcomeState& welcome) {
  const std::string& cwd = welcome.cwd.native();
  if (!util::is_valid_utf8(cwd)) return std::unexpected(util::Error("path contains invalid UTF-8 characters"));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["provider_name"] = welcome.provider_name;
  out["model"] = welcome.model;
  out["max_tokens"] = welcome.max_tokens;
  out["builtin_tools_count"] = welcome.builtin_tools_count;
  out["mcp_tools_count"] = welcome.mcp_tools_count;
  out["skills_count"] = welcome.skills_count;
  out["searxng_enabled"] = welcome.searxng_enabled;
  out["searxng_url"] = detail::or_null(welcome.searxng_url);
  out["cost_tracking_enabled"] = welcome.cost_tracking_enabled;
  out["compaction_enabled"] = welcome.compaction_enabled;
  out["compaction_threshold"] = welcome.compaction_threshold;
  out["compaction_keep_recent"] = welcome.compaction_keep_recent;
  out["conversation_persistence_enabled"] = welcome.conversation_persistence_enabled;
  out["cwd"] = cwd;
  out["corvane_version"] = welcome.corvane_version;
  return out;
}

}  // namespace corvane::ui

namespace corvane::util::json {

Result<ui::ConversationState> Codec<ui::ConversationState>::read(Reader& reader) {
  ui::ConversationState conversation;
  StructReader s("struct ConversationState");
  s.required("id", conversation.id)
      .required("name", conversation.name)
      .required("model", conversation.model)
      .required("message_count", conversation.message_count)
      .required("updated_at", conversation.updated_at);
  TRY(s.read(reader));
  return conversation;
}

Result<ui::WelcomeState> Codec<ui::WelcomeState>::read(Reader& reader) {
  ui::WelcomeState welcome;
  std::string cwd;
  StructReader s("struct WelcomeState");
  s.required("provider_name", welcome.provider_name)
      .required("model", welcome.model)
      .required("max_tokens", welcome.max_tokens)
      .required("builtin_tools_count", welcome.builtin_tools_count)
      .required("mcp_tools_count", welcome.mcp_tools_count)
      .required("skills_count", welcome.skills_count)
      .required("searxng_enabled", welcome.searxng_enabled)
      .optional("searxng_url", welcome.searxng_url)
      .required("cost_tracking_enabled", welcome.cost_tracking_enabled)
      .required("compaction_enabled", welcome.compaction_enabled)
      .required("compaction_threshold", welcome.compaction_threshold)
      .required("compaction_keep_recent", welcome.compaction_keep_recent)
      .required("conversation_persistence_enabled", welcome.conversation_persistence_enabled)
      .required("cwd", cwd)
      .defaulted("corvane_version", welcome.corvane_version);
  TRY(s.read(reader));
  welcome.cwd = std::move(cwd);
  return welcome;
}

}  // namespace corvane::util::json
