// The conversations routes: GET "/api/conversations" lists this machine's
// stored conversations, newest first, marking the ones a live session
// holds and the ones running a turn; POST "/api/conversations/{id}/kill"
// ends an idle live session. Each request reads the store and the
// registry afresh. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/conversation_list.h"
#include "storage/conversation_storage.h"
#include "webserver/http_message.h"
#include "webserver/registry.h"

namespace corvane::webserver {

// The stored conversations, newest first (the first `limit` of them), with
// their live and running marks. A missing or failing store lists nothing.
[[nodiscard]] std::vector<protocol::ConversationSummaryWire> local_rows(
    const SessionRegistry& registry, const std::shared_ptr<const storage::ConversationStorage>& storage,
    std::optional<std::uint64_t> limit);

// {"error":…,"items":[…]} with every object's members in name order; the
// error only for a refused kill.
[[nodiscard]] Response items_response(const SessionRegistry& registry,
                                      const std::shared_ptr<const storage::ConversationStorage>& storage,
                                      const std::optional<std::string>& error, std::optional<std::uint64_t> limit);

// The text a refused kill shows, or none.
[[nodiscard]] std::optional<std::string> kill_refusal(KillOutcome outcome);

// The answer of the two routes, or none for any other request.
[[nodiscard]] std::optional<Response> conversations_route(
    const Request& request, SessionRegistry& registry,
    const std::shared_ptr<const storage::ConversationStorage>& storage);

}  // namespace corvane::webserver
