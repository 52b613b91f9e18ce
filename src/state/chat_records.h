// How chat rows become stored messages and the conversation file's bytes,
// how the current conversation and its todo list are shown in the UI
// state, and the result row that closes a tool call cut short. Pure; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/conversation.h"
#include "storage/conversation_storage.h"
#include "storage/todo_list.h"
#include "ui/chat_rows.h"
#include "ui/session_info.h"
#include "ui/todo_state.h"
#include "util/json/text_writer.h"

namespace corvane::state {

// The stored form of one row, at the same instant in UTC. System rows and
// tool rows without a tool name are shown only: none. Images are never
// stored; summaries of tool rows are rebuilt when a conversation opens.
[[nodiscard]] std::optional<storage::Message> stored_message(const ui::ChatMessage& row);
// Every row that is stored, in order.
[[nodiscard]] std::vector<storage::Message> stored_messages(const ui::ChatRows& rows);
// How many of `rows` are stored.
[[nodiscard]] std::size_t stored_count(const ui::ChatRows& rows);

// Stored forms of rows made one after another in a message of each kind
// kept from one row to the next, so that their texts are copied into room
// that is already there. One thread.
class StoredMessageSlots {
 public:
  // The stored form of `row` (as stored_message gives it), or null;
  // valid until the next call.
  [[nodiscard]] storage::Message* of(const ui::ChatMessage& row);

 private:
  std::array<storage::Message, 5> slots_{
      storage::Message{storage::Message::User{}}, storage::Message{storage::Message::Assistant{}},
      storage::Message{storage::Message::ToolCall{}}, storage::Message{storage::Message::ToolResult{}},
      storage::Message{storage::Message::Summary{}}};
};

// Where the stored messages lie in a conversation file a save wrote from
// chat rows, so that a later save of the same rows and more can take them
// from that file instead of writing them again.
struct SavedLayout {
  std::shared_ptr<const storage::SavedFile> file;  // set once the text is saved
  std::uint64_t list_start = 0;                    // just after the message list's "["
  std::size_t rows = 0;                            // chat rows the list was written from
  std::vector<std::uint64_t> ends;                 // each stored message's end, from list_start
};

struct ChatText {
  storage::ConversationText text;
  SavedLayout layout;  // of `text`
};

// The conversation file's bytes for `record` with the stored forms of
// `rows` as its messages, written one at a time: the same bytes as for
// the record holding stored_messages(rows), with no list built. With
// `earlier` (whose file is set), the messages of its first earlier->rows
// rows are taken from its file. With `staged` and nothing taken, the text
// is written into that file as it is built (text.staged).
// REQUIRES: those rows are as they were when `earlier` was written.
[[nodiscard]] ChatText conversation_text(const storage::Conversation& record, const ui::ChatRows& rows,
                                         const SavedLayout* earlier = nullptr,
                                         std::shared_ptr<storage::StagedText> staged = nullptr);

// Where the stored messages of `rows` lie in the file open at `fd`, when
// the file holds exactly the bytes conversation_text writes for `record`
// and `rows` (the layout's file is left unset); none when it holds
// anything else, so that a file another program wrote, or one edited by
// hand, is never taken from.
[[nodiscard]] std::optional<SavedLayout> layout_in_file(const storage::Conversation& record, const ui::ChatRows& rows,
                                                        int fd);

// The UI's view of a conversation: its title (else its name), model,
// stored message count (from the metadata) and update time in local time.
[[nodiscard]] ui::ConversationState conversation_state_of(const storage::Conversation& conversation);

// The todo panel's rows, in the list's order, none selected.
[[nodiscard]] std::vector<ui::TodoItem> todo_rows(const storage::TodoList& list);

// A "toolresult" row answering `call` with `text`: the call's tool name,
// arguments (empty when none), call id and source.
[[nodiscard]] ui::ChatMessage interrupted_result(const ui::ChatMessage& call, std::string text);

}  // namespace corvane::state
