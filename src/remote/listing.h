// The conversation list of every machine this one reaches, and stopping a
// conversation wherever it lives.
//
// merged_listing, in order:
//   1. this machine's rows, newest first, the first 100;
//   2. config.yaml read afresh: when it is missing or has errors, those rows
//      alone and no machine is asked;
//   3. one call per endpoint origin of the remote profiles (with the
//      client of the profile whose remote profile name sorts first) and one
//      per device of an active cloud account other than this one, all at
//      once, each within 2 s: a failure or a late answer is that machine's
//      status row with `online` false and no rows;
//   4. rows tagged with the machine (a direct remote's row gets the local
//      profile that names its remote profile, and is dropped when none
//      does; a device's row gets "profile@slug"), each machine's rows
//      newest first and cut to 100, appended in the order asked;
//   5. all rows sorted newest first by `updated_at` (stable; a time that
//      does not parse sorts last).
// answer_kill stops the conversation on the machine its profile names (a
// "profile@slug" name, or a remote profile of config.yaml), else here, and
// answers with a fresh merged list and the refusal's or failure's text.
//
// Replies of other machines are read strictly: one JSON object, nothing
// but blanks after it, a key given twice is an error, unknown keys are
// ignored.
//
// Threads: any; each call runs on the caller's task and keeps nothing
// after it. The directory and the local side must outlive the calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/conversation_list.h"
#include "remote/directory.h"
#include "remote/remote_error.h"
#include "runtime/awaitable.h"
#include "util/json/pull_reader.h"
#include "util/uuid.h"

namespace corvane::remote {

struct Listing {
  std::vector<protocol::ConversationSummaryWire> items;
  std::vector<protocol::MachineStatusWire> machines;  // one per machine asked, in the order asked
};

struct KillAnswer {
  Listing listing;
  std::optional<std::string> error;
};

// This machine's side. Both block (they read the store): they are called
// on the blocking pool.
struct LocalConversations {
  // Every stored conversation, newest first, with its live and running marks.
  std::function<std::vector<protocol::ConversationSummaryWire>()> rows;
  // Stops an idle live session: the refusal's text, or none.
  std::function<std::optional<std::string>(const util::Uuid&)> kill;
};

inline constexpr std::size_t kListingRows = 100;

[[nodiscard]] runtime::Awaitable<Listing> merged_listing(std::shared_ptr<const Directory> directory,
                                                         std::shared_ptr<const LocalConversations> local);

// None when `convo` is no UUID: such a request gets no answer.
[[nodiscard]] runtime::Awaitable<std::optional<KillAnswer>> answer_kill(std::shared_ptr<const Directory> directory,
                                                                        std::shared_ptr<const LocalConversations> local,
                                                                        std::string convo,
                                                                        std::optional<std::string> profile);

// A remote machine's newest 100 conversations, as it sent them.
[[nodiscard]] runtime::Awaitable<std::expected<std::vector<protocol::ConversationSummaryWire>, RemoteError>>
list_remote(const Client& client);
// Stops `convo` on the remote: its refusal's text, or none.
[[nodiscard]] runtime::Awaitable<std::expected<std::optional<std::string>, RemoteError>> kill_remote(
    const Client& client, const util::Uuid& convo);

// The two replies of other machines: {"items": [...]} (required) and
// {"error": text or null} (absent: none).
[[nodiscard]] util::json::Result<std::vector<protocol::ConversationSummaryWire>> read_items(std::string_view text);
[[nodiscard]] util::json::Result<std::optional<std::string>> read_kill_reply(std::string_view text);

}  // namespace corvane::remote
