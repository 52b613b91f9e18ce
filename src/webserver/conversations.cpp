#include "webserver/conversations.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "util/percent.h"

namespace corvane::webserver {
namespace {

std::string form_decode(std::string_view text) {
  std::string plus(text);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return util::percent_decode(plus);
}

// `limit` of the query, or the 400 answer.
std::expected<std::optional<std::uint64_t>, Response> parse_limit(const Request& request) {
  std::optional<std::uint64_t> limit;
  auto query = request.query();
  if (!query) return limit;
  std::string_view rest = *query;
  bool seen = false;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto part = rest.substr(0, amp);
    const auto eq = part.find('=');
    if (form_decode(part.substr(0, eq)) == "limit") {
      if (seen)
        return std::unexpected(Response::text(400, "Failed to deserialize query string: duplicate field `limit`"));
      seen = true;
      const std::string value = eq == std::string_view::npos ? "" : form_decode(part.substr(eq + 1));
      std::uint64_t n = 0;
      bool ok = !value.empty() && value.size() <= 20;
      for (char c : value) {
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
          ok = false;
          break;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (!ok) {
        return std::unexpected(
            Response::text(400, "Failed to deserialize query string: limit: invalid digit found in string"));
      }
      limit = n;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return limit;
}

}  // namespace

std::vector<protocol::ConversationSummaryWire> local_rows(
    const SessionRegistry& registry, const std::shared_ptr<const storage::ConversationStorage>& storage,
    std::optional<std::uint64_t> limit) {
  std::vector<storage::ConversationSummary> summaries;
  if (storage) {
    if (auto listed = storage->list()) summaries = std::move(*listed);
  }
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  if (limit && summaries.size() >= *limit) summaries.resize(*limit);
  const auto active = registry.active_ids();
  const auto running = registry.running_ids();
  return protocol::summaries_to_wire(std::move(summaries), active, running);
}

Response items_response(const SessionRegistry& registry,
                        const std::shared_ptr<const storage::ConversationStorage>& storage,
                        const std::optional<std::string>& error, std::optional<std::uint64_t> limit) {
  nlohmann::json body = nlohmann::json::object();  // a sorted map: "error" before "items"
  body["items"] = protocol::rows_to_value(local_rows(registry, storage, limit));
  if (error) body["error"] = *error;
  return Response::json(200, body.dump());
}

std::optional<std::string> kill_refusal(KillOutcome outcome) {
  if (outcome == KillOutcome::Running) return "Can't kill a running conversation — press Stop first.";
  return std::nullopt;
}

std::optional<Response> conversations_route(const Request& request, SessionRegistry& registry,
                                            const std::shared_ptr<const storage::ConversationStorage>& storage) {
  const std::string_view path = request.path();
  if (path == "/api/conversations") {
    if (request.method != "GET" && request.method != "HEAD") {
      Response r;
      r.status = 405;
      r.set("Allow", "GET,HEAD");
      return r;
    }
    auto limit = parse_limit(request);
    if (!limit) return std::move(limit.error());
    return items_response(registry, storage, std::nullopt, *limit);
  }
  constexpr std::string_view kPrefix = "/api/conversations/";
  constexpr std::string_view kSuffix = "/kill";
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix) || path.size() <= kPrefix.size() + kSuffix.size()) {
    return std::nullopt;
  }
  const auto convo = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  if (convo.find('/') != std::string_view::npos) return std::nullopt;
  if (request.method != "POST") {
    Response r;
    r.status = 405;
    r.set("Allow", "POST");
    return r;
  }
  auto id = util::Uuid::parse(util::percent_decode(convo));
  if (!id) return Response::text(400, "invalid conversation id");
  return items_response(registry, storage, kill_refusal(registry.kill(*id)), std::nullopt);
}

}  // namespace corvane::webserver
