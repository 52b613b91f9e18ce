/*
 * Adds a `purpose` argument to a wrapped tool's schema and removes it again from each call.
 * `definition` and `call` both ask the wrapped tool for its current schema, so they agree on
 * whether the tool has a `purpose` of its own. Where it has none, the arguments are parsed,
 * stripped and written out anew before they are passed on.
 */
#include "tools/purpose_gate.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "llm/tool_definition.h"
#include "tools/tool_result.h"
#include "util/json/pull_reader.h"
#include "util/json/tree_parse.h"
#include "util/text.h"

namespace corvane::tools {
namespace {

bool declares_purpose(const llm::Json& schema) {
  if (!schema.is_object()) return false;
  const auto props = schema.find("properties");
  return props != schema.end() && props->is_object() && props->contains("purpose");
}

// Missing: no key, null, or a text of nothing but white space. Any other
// kind of value counts as given.
bool purpose_missing(const nlohmann::json& args) {
  const auto it = args.find("purpose");
  if (it == args.end() || it->is_null()) return true;
  return it->is_string() && util::trim_whitespace(it->get_ref<const std::string&>()).empty();
}

}  // namespace

llm::Json PurposeGate::with_purpose(llm::Json schema) {
  if (!schema.is_object() || declares_purpose(schema)) return schema;
  if (!schema.contains("properties")) schema["properties"] = llm::Json::object();
  // If `properties` exists but is no object, it stays as it is; the `required` list is still
  // handled below.
  if (llm::Json& props = schema["properties"]; props.is_object()) {
    props["purpose"] = llm::Json{{"description", "One-line statement of what this call is for."}, {"type", "string"}};
  }
  if (!schema.contains("required")) schema["required"] = llm::Json::array();
  if (llm::Json& required = schema["required"];
      required.is_array() && std::find(required.begin(), required.end(), "purpose") == required.end()) {
    required.insert(required.begin(), "purpose");
  }
  return schema;
}

llm::ToolDefinition PurposeGate::definition() const {
  llm::ToolDefinition def = inner_->definition();
  def.parameters = with_purpose(std::move(def.parameters));
  return def;
}

boost::asio::awaitable<ToolResult> PurposeGate::call(std::string arguments) {
  // Asked on every call: the wrapped tool's schema may change.
  if (declares_purpose(inner_->definition().parameters)) co_return co_await inner_->call(std::move(arguments));
  // A sorted tree: the remaining arguments are written back with their
  // keys in order.
  if (util::json::nests_too_deep(arguments)) {
    co_return tool_error(
        fmt::format("invalid arguments: arrays and objects nest deeper than {} levels", util::json::kMaxNesting));
  }
  nlohmann::json args = util::json::parse_tree(arguments);
  // Text that is no JSON object goes on as sent, leaving the wrapped tool to report it in its own
  // words.
  if (args.is_discarded() || !args.is_object()) co_return co_await inner_->call(std::move(arguments));
  // Must be asked before the erase, which removes the evidence.
  const bool missing = purpose_missing(args);
  args.erase("purpose");
  // With the default handler `dump` throws on invalid UTF-8; `replace` writes U+FFFD instead.
  std::string stripped = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  ToolResult result = co_await inner_->call(std::move(stripped));
  // Only a success gets the reminder; an error is returned unchanged.
  if (result && missing) {
    result->append("\n\n");
    result->append(kPurposeReminder);
  }
  co_return result;
}

}  // namespace corvane::tools
