// The session's chat log: every chat event becomes a row of the UI state's
// chat, is published, and (for the events the conversation file keeps) is
// saved. Also what the model is given of the chat (model_history.h) and the
// compaction bookkeeping that replaces its older part by a summary.
// Thinking blocks of a model response wait in the response slot for the
// first row of that response.
//
// Saves are synchronous: an operation that records a chat event returns
// after the storage's save returned. A failed save is logged and never
// fails the operation; the next save writes the whole conversation again.
// They are not coalesced on a writer of their own: a save holds the session
// state's lock only while it renders the newest rows (microseconds), and its
// caller waits about as long as writing the file's bytes would take, for
// events that come seconds apart (whole rows, never streamed text), so the
// wait holds up nothing else. A save numbered before another one of the
// same conversation is never written after it (the newest sync wins). What
// a crash can lose: a process that dies loses at most the event whose call
// had not returned; its file then holds the state before that event or,
// past the rename, after it, never a mixture. A power cut loses no more, as
// the file and its folder are synced before the call returns; only the
// index can come back older (see storage/file_storage.h).
//
// Each save writes the file's bytes straight from the chat rows
// (chat_records.h's conversation_text) under the session state's lock
// read-locked; the file is written after. The messages of the rows the
// newest saved file was written from are taken from that file (kept open)
// while chat_generation_ says those rows are unchanged, so a save writes
// only the rows added since: the read lock is then held for well under a
// millisecond (about 0.01 ms at 10 MB), and for the whole chat (13 to 24 ms
// at 10 MB, 75 to 90 ms at 50 MB, on a loaded machine) only by the first
// save after the chat was opened, replaced, cleared or compacted. The
// record's message_count is the number of messages of the last sync (or as
// stored, after a load). The chat and the current record change places
// together (conversations.h).
//
// Threads: any thread. Locks, in the order they nest:
//   1. the session state's lock   the rows and chat_generation_
//   2. the current record's lock  (conversations.h) inside 1 by saves,
//                                 clearing the chat and compaction
//   3. layout_mu_                 the newest file written; inside 1 by a
//                                 save, or inside save_mu_
// save_mu_ orders the storage writes and deletes and is taken with no other
// lock held. slot_mu_ (the response slot) is taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "llm/message.h"
#include "runtime/clock.h"
#include "state/chat_records.h"
#include "state/compaction.h"
#include "state/session_state.h"
#include "storage/conversation.h"
#include "ui/app_state.h"
#include "util/error.h"
#include "util/uuid.h"

namespace corvane::llm {
class CompletionModel;
}  // namespace corvane::llm

namespace corvane::state {

class Conversations;
class SessionFacts;
class UsageStats;
struct UploadStore;

class ChatLog {
 public:
  struct Parts {
    SessionState& session;
    Conversations& conversations;
    UsageStats& stats;
    const SessionFacts& facts;
  };
  ChatLog(Parts parts, const UploadStore& uploads, const runtime::Clock& clock)
      : parts_(parts), uploads_(uploads), clock_(clock) {}
  ChatLog(const ChatLog&) = delete;
  ChatLog& operator=(const ChatLog&) = delete;

  // ---- Recording (every row is appended and published before anything is saved)

  // Appends a complete row; not saved.
  void update_chat(ui::ChatMessage row);
  // A "system" row: shown, never stored.
  void add_system_message(std::string text);
  // A user row; the first one of an untitled conversation gives it a
  // provisional title. Saved.
  void add_user_message(std::string text);
  void add_user_message_with_attachments(std::string text, std::vector<storage::Attachment> attachments);
  // A user row made from background-process output; no title. Saved.
  void add_user_message_from_background(std::string text, std::vector<std::uint32_t> proc_ids);

  // Opens the main agent's next model response with its thinking blocks,
  // returning its number (from 1). Blocks no row claimed are dropped with
  // a warning.
  std::uint64_t begin_response(std::vector<storage::ThinkingBlock> blocks);
  // The open response's blocks, to the first row of that response to ask;
  // nothing for a later row or another response's number.
  [[nodiscard]] std::vector<storage::ThinkingBlock> claim_thinking(std::uint64_t response_id);
  [[nodiscard]] std::optional<std::uint64_t> current_response_id() const;
  // Drops staged thinking blocks; the response count stays.
  void reset_turn_state();

  // An "agent" row. A sub-agent's row keeps `thinking` and no response
  // number; any other row takes the open response's number and blocks.
  // Saved.
  void push_assistant(storage::MessageSource source, std::string text, std::vector<storage::ThinkingBlock> thinking);
  // A "toolcall" row; outside sub-agents it takes the given response's
  // number and claims its blocks. Saved.
  void add_tool_call(storage::MessageSource source, std::optional<std::uint64_t> response_id, std::string tool_name,
                     std::string arguments, std::optional<std::string> call_id);
  // A "toolresult" row. Saved.
  void add_tool_result(storage::MessageSource source, std::string tool_name, std::string arguments, std::string result,
                       std::optional<std::string> call_id);
  // When the newest row not from a sub-agent is a tool call, answers it
  // with an "INTERRUPTED" result (quoting the newest non-blank sub-agent
  // reply after it) and saves; otherwise does nothing.
  void close_interrupted_tool_call();

  // The newest user or agent row (sub-agents passed over) is an agent row.
  [[nodiscard]] bool turn_has_reply() const;
  // The chat holds any user or agent row.
  [[nodiscard]] bool conversation_has_turns() const;
  // A copy of all rows, thinking blocks included.
  [[nodiscard]] ui::ChatRows get_chat_messages() const;
  // Empties the chat and gives the current record a new history epoch
  // (0 shown without one), so frontends fetch the whole chat again.
  void clear_chat();

  // ---- Saving

  // Copies the chat, statistics and todo list into the current record and
  // saves it. Success without a storage or a current conversation; a save
  // that finds a newer state of the same conversation already saved
  // writes nothing.
  [[nodiscard]] std::expected<void, util::Error> persist_current();
  // Saves and logs a failure as "{what}: {error}".
  void persist_or_log(std::string_view what);

  // ---- Model history (made from the rows for every model call; attached
  // images are read after the state lock is released)

  // Every history row but the newest when that is a user row (the turn's
  // prompt), in pairs, converted. For a `writer` that keeps the request
  // text of history messages (llm::CompletionModel::history_encoding), the
  // messages of the rows before the previous turn's prompt come as one
  // kept message: their text as that writer wrote it, in its memo, its
  // value left empty, so it is for that writer's requests only. Without
  // one (or for one that keeps none) all are converted afresh, whole.
  [[nodiscard]] std::vector<llm::Message> get_agent_history(llm::CompletionModel* writer = nullptr) const;
  // Brings the kept messages up to the chat, written ahead by `writer`, so
  // the next call only sends them; for a writer that keeps no text, drops
  // what was kept.
  void prepare_history(llm::CompletionModel& writer) const;
  // The newest user row that is neither compacted nor a sub-agent's.
  [[nodiscard]] std::optional<llm::Message> build_current_turn_message() const;
  // The newest history row as the prompt and all before it as history;
  // none with fewer than two rows.
  [[nodiscard]] std::optional<std::pair<llm::Message, std::vector<llm::Message>>> build_resumption_from_tail() const;

  // ---- Compaction

  // Whether compaction is due now (config::compaction_due over the rows
  // that count and the main agent's last input tokens). False without
  // context settings.
  [[nodiscard]] bool needs_compaction() const;
  // While held, needs_compaction() is false: a turn whose kept rows alone
  // stay over the threshold goes on without compacting again.
  void hold_compaction(bool held) { compaction_held_.store(held); }
  // The threshold fraction while compaction is installed and enabled.
  [[nodiscard]] std::optional<double> compaction_threshold() const;
  // Marks the summarised rows, inserts the summary row, renews the history
  // epoch (with a current conversation), publishes, restarts the context
  // accounting, then saves.
  void apply_compaction(CompactionResult result);
  // Rows neither compacted nor a sub-agent's.
  [[nodiscard]] std::uint64_t uncompacted_message_count() const;

  // ---- For opening and deleting a conversation (conversations.h)

  // Replaces the rows with an opened conversation's. REQUIRES: the session
  // state's lock held for writing over `state` (inside a mutate).
  void replace_rows(ui::AppState& state, std::vector<ui::ChatMessage> rows);
  // After the current conversation was opened from its stored file: when
  // that file holds exactly what a save of the chat would write, later
  // saves take the rows it holds from it, as from a file they wrote
  // themselves, instead of writing them all again. Reads the whole file.
  void take_stored_file();
  // The response count never goes below `newest`.
  void raise_response_count(std::uint64_t newest);
  // Removes the stored conversation in the order of the saves, so that a
  // save built before the delete is either written before it or never: a
  // deleted conversation does not come back.
  [[nodiscard]] std::expected<void, util::Error> remove_saved(const util::Uuid& id);

 private:
  void persist_user_turn(std::optional<std::string> provisional_title);

  const Parts parts_;
  const UploadStore& uploads_;
  const runtime::Clock& clock_;

  // Counts the changes to the chat other than rows added at its end
  // (replaced, cleared, rows marked compacted); guarded by the session
  // state's lock. A save takes messages from the file of an earlier save
  // only while it is unchanged: whatever changes a row in place must count
  // here.
  std::uint64_t chat_generation_ = 0;

  std::mutex save_mu_;
  // The newest sync written, per conversation: an older one is not written
  // after it. Guarded by save_mu_.
  std::unordered_map<util::Uuid, std::uint64_t> saved_sync_;

  // The newest file written of the current chat, and where its messages
  // lie; guarded by layout_mu_, set in the order of the syncs.
  struct LastSave {
    util::Uuid id;
    std::uint64_t generation = 0;  // chat_generation_ when written
    SavedLayout layout;
  };
  mutable std::mutex layout_mu_;
  std::shared_ptr<const LastSave> last_save_;

  struct ResponseSlot {
    std::vector<storage::ThinkingBlock> blocks;  // staged for the open response
    std::uint64_t current_id = 0;                // responses opened so far
  };
  mutable std::mutex slot_mu_;
  ResponseSlot slot_;  // guarded by slot_mu_

  std::atomic<bool> compaction_held_{false};

  // The model messages of the chat's first rows, kept from one model call
  // to the next as the text one writer made of them: a message of no value
  // whose memo holds the text of each run of rows added at once, so that
  // adding rows writes only theirs (get_agent_history says when it still
  // holds).
  struct HistoryMemo {
    std::vector<ui::ChatRows::Row> rows;  // held, so no other row takes one's address
    bool reasoning = false;
    bool vision = false;
    const void* encoding = nullptr;
    std::vector<llm::Message> runs;  // in order; the history copies the list, never a text
  };
  // Taken with no other lock held.
  mutable std::mutex history_mu_;
  mutable HistoryMemo history_memo_;  // guarded by history_mu_

  struct HistoryRows;
  [[nodiscard]] HistoryRows history_rows() const;
  [[nodiscard]] std::vector<llm::Message> convert_rows(const HistoryRows& h, std::size_t begin, std::size_t end) const;
  // Whether the kept text now covers the rows before the split; when the
  // writer cannot write a message alone, nothing is kept. REQUIRES:
  // history_mu_ held.
  [[nodiscard]] bool extend_history_memo(const HistoryRows& h, llm::CompletionModel& writer) const;
};

}  // namespace corvane::state
