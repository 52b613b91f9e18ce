#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "state/conversation_export.h"
#include "state/fake_bg_registry.h"
#include "state/state_manager.h"
#include "state/state_test_fixture.h"

namespace corvane::state {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::MessageSource;
using storage::ThinkingBlock;

// Dereferences the parse result unchecked, so the text must be a valid RFC 3339 time. It suits
// literals in tests only.
util::Timestamp at(std::string_view text) { return *util::parse_rfc3339(text); }
util::Uuid uuid(std::string_view text) { return *util::Uuid::parse(text); }

// A conversation with one message of every kind, at fixed times.
storage::Conversation fixture() {
  using storage::Message;
  // Each call builds an equal value, which lets tests compare two separate fixture() results or
  // change one field of their own copy.
  storage::Conversation c;
  c.id = uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
  c.history_epoch = 42;
  // Name and title differ on purpose of comparison: the Markdown heading shows the name, while
  // JSON carries both. The 10:15 here is plain text and is not derived from created_at, which is
  // 09:15:07 UTC.
  c.name = "Conversation 2025-03-01 10:15";
  c.title = "Fix the build";
  c.created_at = at("2025-03-01T09:15:07Z");
  c.updated_at = at("2025-03-01T09:20:00Z");
  c.provider_name = "anthropic";
  c.model = "claude-x";
  c.cwd = "/work";
  c.todos = storage::TodoList::new_list();
  const auto t = at("2025-03-01T09:16:00Z");
  c.messages = {
      Message{Message::User{"Why does make fail?", {}, true, {}, t}},
      Message{Message::Summary{"The user asked about make.", t}},
      Message{Message::ToolCall{"bash", "{}", "c1", false, {}, {ThinkingBlock::thinking("hm", "s")}, t, 1}},
      Message{Message::ToolResult{"bash", "{}", "make: *** no rule", "c1", false, MessageSource::background({3}), t}},
      Message{Message::Assistant{"A rule is missing — add `all:`.", false, {}, {}, t, 1}},
  };
  // The total input of 900 and the last orchestrator input of 640 are different numbers, so a test
  // can tell which of them feeds the statistics and which feeds the context usage.
  c.metadata = {5, 900, 30, 2, 0.5, {{"orchestrator", 900, 30, 2, 0.5}}, 640};
  c.agent = "coder";
  c.profile = "work";
  c.subagent_models = {{"researcher", "fast"}};
  return c;
}

// The compacted user message is still written out, the reasoning "hm" of the tool call is not, and
// the result's background source leaves no trace. Every section, the last one included, ends with
// a blank line.
TEST(ConversationExport, MarkdownIsExactlyTheTranscript) {
  EXPECT_EQ(export_markdown(fixture()), "# Conversation 2025-03-01 10:15\n"
                                        "\n"
                                        "**Model:** claude-x\n"
                                        "**Created:** 2025-03-01 09:15:07\n"
                                        "\n"
                                        "## User\n\nWhy does make fail?\n\n"
                                        "## Summary\n\nThe user asked about make.\n\n"
                                        "### Tool Call: bash\n\n```json\n{}\n```\n\n"
                                        "### Tool Result: bash\n\nmake: *** no rule\n\n"
                                        "## Assistant\n\nA rule is missing — add `all:`.\n\n");
}

TEST(ConversationExport, JsonIsTheConversationFile) {
  const std::string json = *export_as(fixture(), "json");
  // The first check ties the export to the storage's own writer; the second pins the text itself,
  // so a change in that writer cannot pass unnoticed by altering both sides alike.
  EXPECT_EQ(json, storage::to_pretty_json(fixture()));
  // Inside messages, empty lists and false flags are left out, yet title_provisional is written
  // even when false. Key order and the missing final newline are part of the comparison too.
  EXPECT_EQ(json, R"({
  "id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
  "history_epoch": 42,
  "name": "Conversation 2025-03-01 10:15",
  "title": "Fix the build",
  "title_provisional": false,
  "created_at": "2025-03-01T09:15:07Z",
  "updated_at": "2025-03-01T09:20:00Z",
  "messages": [
    {
      "role": "User",
      "content": "Why does make fail?",
      "compacted": true,
      "timestamp": "2025-03-01T09:16:00Z"
    },
    {
      "role": "Summary",
      "content": "The user asked about make.",
      "timestamp": "2025-03-01T09:16:00Z"
    },
    {
      "role": "ToolCall",
      "tool_name": "bash",
      "arguments": "{}",
      "call_id": "c1",
      "thinking": [
        {
          "kind": "thinking",
          "text": "hm",
          "signature": "s"
        }
      ],
      "timestamp": "2025-03-01T09:16:00Z",
      "response_id": 1
    },
    {
      "role": "ToolResult",
      "tool_name": "bash",
      "arguments": "{}",
      "result": "make: *** no rule",
      "call_id": "c1",
      "source": {
        "kind": "background",
        "proc_ids": [
          3
        ]
      },
      "timestamp": "2025-03-01T09:16:00Z"
    },
    {
      "role": "Assistant",
      "content": "A rule is missing — add `all:`.",
      "timestamp": "2025-03-01T09:16:00Z",
      "response_id": 1
    }
  ],
  "provider_name": "anthropic",
  "model": "claude-x",
  "cwd": "/work",
  "metadata": {
    "message_count": 5,
    "total_input_tokens": 900,
    "total_output_tokens": 30,
    "total_api_calls": 2,
    "total_cost": 0.5,
    "lanes": [
      {
        "lane": "orchestrator",
        "input_tokens": 900,
        "output_tokens": 30,
        "api_calls": 2,
        "cost": 0.5
      }
    ],
    "last_orchestrator_input_tokens": 640
  },
  "todos": {
    "tasks": [],
    "next_id": 1
  },
  "agent": "coder",
  "profile": "work",
  "subagent_models": {
    "researcher": "fast"
  }
})");
}

TEST(ConversationExport, OnlyTheThreeFormatNames) {
  // Near misses: names match by exact case and are not trimmed, so "MD" and "markdown " with its
  // trailing space both fail. The error quotes the name as it was given, which makes such a space
  // visible.
  for (const char* format : {"MD", "Json", "markdown ", "txt"}) {
    auto r = export_as(fixture(), format);
    ASSERT_FALSE(r) << format;
    EXPECT_EQ(r.error().full(), fmt::format("Unknown format '{}'. Use 'json' or 'markdown'.", format));
  }
  // "md" is an alias and must give the same text as "markdown".
  EXPECT_EQ(*export_as(fixture(), "md"), *export_as(fixture(), "markdown"));
}

// A storage whose deletes fail, to see that a failed delete loses nothing.
class UndeletableStorage final : public test::StorageOverFiles {
 public:
  using StorageOverFiles::StorageOverFiles;
  // Only the delete is replaced. Loading still has to work, because the deletion test opens the
  // conversation through this storage before trying to delete it.
  std::expected<void, util::Error> remove(const util::Uuid&) const override {
    return std::unexpected(util::Error("Permission denied (os error 13)"));
  }
};

// Adds a filled conversation and a row filter to the shared state fixture. The manager_, storage_
// and clock_ used here come from that base class.
class StateConversationsTest : public test::StateTest {
 protected:
  // A conversation of the fixture's manager with a little of everything.
  void fill() {
    // Set before the conversation is created, so that the selection is already there when the
    // record is made.
    manager_->conversations().set_selection({"work", "coder", {{"researcher", "fast"}}});
    manager_->conversations().create_conversation("Conversation", "anthropic", "claude-x", "/work");
    // A system row is shown in the chat but is not saved, which is why stored_rows() drops such
    // rows before comparing.
    manager_->chat().add_system_message("ℹ not stored");
    // The attachment names its conversation, so this has to come after create_conversation();
    // before it there is no current id to dereference.
    storage::Attachment attachment{util::Uuid::new_v4(),
                                   *manager_->conversations().get_current_conversation_id(),
                                   "notes.txt",
                                   "text/plain",
                                   12,
                                   storage::AttachmentKind::File};
    manager_->chat().add_user_message_with_attachments("Please fix the build", {attachment});
    // The first response of a fresh session, so its id is 1. The tool call below carries it, and a
    // session that loads this conversation must hand out 2 next.
    const auto response = manager_->chat().begin_response({ThinkingBlock::thinking("plan", "sig")});
    manager_->chat().add_tool_call({}, response, "bash", R"({"command":"make"})", "c1");
    manager_->chat().add_tool_result({}, "bash", R"({"command":"make"})", "Exit code: 2", "c1");
    manager_->chat().push_assistant(MessageSource::sub_agent("researcher"), "found it", {ThinkingBlock::redacted("x")});
    // The order of the two requests matters. The orchestrator's 1200 input tokens come first and
    // the sub-agent's 300 last, so "latest request" gives 300 and "latest orchestrator request"
    // gives 1200.
    manager_->stats().add_request({}, 1200, 80, manager_->stats().get_stats().generation, 0.0);
    manager_->stats().add_request(MessageSource::sub_agent("researcher"), 300, 20, 0, 0.0);
    manager_->chat().push_assistant({}, "Fixed.", {});
    manager_->todo().add_todo("run the tests");
    // Task ids start at 1 in a new list, so 1 is the task just added.
    manager_->todo().update_todo_status(1, storage::TodoStatus::InProgress);
    // The sixth stored message, after the user message, the call, its result, the sub-agent's
    // reply and the final reply.
    manager_->chat().add_user_message_from_background("[bg output]\n", {3});
  }
  std::vector<ui::ChatMessage> stored_rows(const StateManager& manager) {
    // Works on a copy, so the manager's own rows stay as they are. The filter is by role alone;
    // sub-agent and background rows are kept.
    std::vector<ui::ChatMessage> rows = manager.chat().get_chat_messages().to_vector();
    std::erase_if(rows, [](const auto& r) { return r.role == ui::MessageRole::System; });
    return rows;
  }
};

TEST_F(StateConversationsTest, SaveThenLoadIntoANewSessionRestoresWhatItShows) {
  fill();
  const util::Uuid id = *manager_->conversations().get_current_conversation_id();
  manager_->conversations().save_conversation();
  // Taken before the conversation is cleared, since the conversation details and its epoch would
  // be gone from a later snapshot.
  const ui::AppState before = manager_->session().get_state();
  // The first session lets go of it (its chat stays), as an ended one does.
  manager_->conversations().clear_current_conversation();

  auto registry = std::make_unique<test::FakeBgRegistry>();
  // The registry is moved into the manager below. This plain pointer stays usable only while
  // `resumed` lives, and lets the test read the clear count.
  test::FakeBgRegistry* processes = registry.get();
  // A process left over in the new session, with the panel started further down. Without them the
  // checks that loading clears both would pass on an already empty state.
  registry->rows.push_back({1, "npm run dev", std::nullopt, false, 0});
  StateManager::Options options;
  options.storage = storage_;
  options.clock = &clock_;
  options.bg_registry = std::move(registry);
  auto resumed = StateManager::create(std::move(options));
  resumed->shell().start_bash_panel("make", 7);
  ASSERT_TRUE(resumed->conversations().load_conversation(id));

  const ui::AppState after = resumed->session().get_state();
  // The first manager still has its rows here, because clearing the current conversation leaves
  // the chat in place.
  EXPECT_EQ(stored_rows(*resumed), stored_rows(*manager_));
  EXPECT_EQ(after.stats.total_input_tokens, before.stats.total_input_tokens);
  EXPECT_EQ(after.stats.total_output_tokens, before.stats.total_output_tokens);
  EXPECT_EQ(after.stats.total_api_calls, before.stats.total_api_calls);
  EXPECT_EQ(after.stats.lanes, before.stats.lanes);
  // The context usage follows the orchestrator's last request of 1200, not the sub-agent's later
  // 300.
  EXPECT_EQ(after.context.current_usage, 1200u);
  EXPECT_EQ(after.todo, before.todo);
  EXPECT_TRUE(after.todo.visible);
  EXPECT_EQ(resumed->todo().get_todo_list(), manager_->todo().get_todo_list());
  EXPECT_EQ(after.selection, before.selection);
  // Loading keeps the stored epoch rather than drawing a new one, unlike clear_chat().
  EXPECT_EQ(after.history_epoch, before.history_epoch);
  EXPECT_EQ(after.conversation->id, id.to_string());
  // The shown name is now the first user message's text, not the "Conversation" it was created
  // with.
  EXPECT_EQ(after.conversation->name, "Please fix the build");
  // Loading cleared the background processes and reset the shell panel.
  EXPECT_EQ(processes->clears, 1);
  EXPECT_EQ(after.bg, ui::BgState{});
  EXPECT_TRUE(after.bash_panel.is_idle());
  // Responses number on after the stored ones.
  EXPECT_EQ(resumed->chat().begin_response({}), 2u);

  // Saving the resumed session writes what it showed.
  resumed->conversations().save_conversation();
  // Reads the file through the resumed manager's conversation, so the checks below look at what
  // the second save wrote, not at memory.
  const auto file = stored(resumed.get());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->messages.size(), 6u);
  EXPECT_EQ(file->metadata.total_input_tokens, 300u);  // the latest request's, a sub-agent's
  EXPECT_EQ(file->metadata.last_orchestrator_input_tokens, 1200u);
  EXPECT_EQ(file->todos, manager_->todo().get_todo_list());
}

TEST_F(StateConversationsTest, LoadingRestoresStatisticsAndTheResponseCountAsStored) {
  storage::Conversation c = fixture();
  // No lanes and no counts: loading must then leave the request list empty instead of adding one
  // request of zeros.
  c.metadata = {};
  ASSERT_TRUE(storage_->save(c));
  // Raises the counter to 5, above the highest id of 1 in the stored messages. Loading takes the
  // larger of the two, so it stays 5 here and becomes 7 once a message with id 7 is stored.
  for (int i = 0; i < 5; ++i) (void)manager_->chat().begin_response({});
  manager_->todo().add_todo("old task");
  // Adding a task opens the panel, so this toggle closes it. Loading may open it for a list with
  // tasks, as the previous test shows, but not for this empty one.
  manager_->todo().toggle_todo_panel();  // closed
  ASSERT_TRUE(manager_->conversations().load_conversation(c.id));
  EXPECT_TRUE(manager_->stats().get_stats().requests.empty());  // nothing was measured
  EXPECT_EQ(manager_->chat().current_response_id(), 5u);        // never lowered
  EXPECT_FALSE(manager_->todo().is_todo_panel_visible());       // an empty list opens nothing
  EXPECT_TRUE(manager_->todo().get_todo_list().tasks.empty());

  c.metadata = fixture().metadata;
  c.messages.push_back(storage::Message{storage::Message::Assistant{"again", false, {}, {}, c.updated_at, 7}});
  ASSERT_TRUE(storage_->save(c));
  ASSERT_TRUE(manager_->conversations().load_conversation(c.id));
  // The stored totals come back as a single request of 900 in, 30 out and cost 0.5, although the
  // metadata counts two API calls.
  EXPECT_EQ(manager_->stats().get_stats().requests, (std::vector<RequestUsage>{{900, 30, 0.5}}));
  // Taken from last_orchestrator_input_tokens, not from the total of 900.
  EXPECT_EQ(manager_->session().get_state().context.current_usage, 640u);
  EXPECT_EQ(manager_->chat().current_response_id(), 7u);

  // A stored conversation that cannot be read changes nothing.
  const auto shown = manager_->session().get_state();
  // A random id that was never saved, so the load fails. The current conversation, its rows and
  // its statistics must all survive, hence the comparison of the whole state.
  EXPECT_FALSE(manager_->conversations().load_conversation(util::Uuid::new_v4()));
  EXPECT_EQ(manager_->session().get_state(), shown);
}

// Two sessions over one folder (as two processes are): the one that has a
// conversation keeps it until it lets go, and the other changes nothing.
TEST_F(StateConversationsTest, AConversationAnotherSessionHoldsIsNeitherOpenedNorDeleted) {
  const storage::Conversation c = fixture();
  ASSERT_TRUE(storage_->save(c));
  // Both managers share one storage, so the hold taken by one is seen by the other.
  auto other = make_manager(storage_);
  ASSERT_TRUE(other->conversations().load_conversation(c.id));

  // Gives this session something to lose: a refused load must not replace or close its own
  // conversation.
  manager_->conversations().create_conversation("Mine", "p", "m", "/");
  const auto shown = manager_->session().get_state();
  auto loaded = manager_->conversations().load_conversation(c.id);
  ASSERT_FALSE(loaded);
  // The `held` flag separates "open elsewhere" from other failures, so callers need not compare
  // the message text.
  EXPECT_TRUE(loaded.error().held);
  EXPECT_EQ(loaded.error().full(), kHeldElsewhere);
  EXPECT_EQ(manager_->session().get_state(), shown);
  auto deleted = manager_->conversations().delete_conversation(c.id);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().held);
  // The refusal has to come before the file is touched.
  EXPECT_TRUE(storage_->exists(c.id));

  // Each way of letting go: another conversation in its place, clearing,
  // and the session's end. The holder may open its own again.
  other->conversations().create_conversation("Other", "p", "m", "/");
  ASSERT_TRUE(manager_->conversations().load_conversation(c.id));
  // Loading what this session already holds must not count as a conflict with itself.
  EXPECT_TRUE(manager_->conversations().load_conversation(c.id));
  EXPECT_TRUE(other->conversations().load_conversation(c.id).error().held);
  manager_->conversations().clear_current_conversation();
  ASSERT_TRUE(other->conversations().load_conversation(c.id));
  EXPECT_TRUE(manager_->conversations().load_conversation(c.id).error().held);
  // Destroying the manager releases its hold, so the delete that follows goes through although
  // this session does not have the conversation open.
  other.reset();
  EXPECT_TRUE(manager_->conversations().delete_conversation(c.id));
}

TEST_F(StateConversationsTest, RenameShowsTheTitleAndKeepsTheName) {
  EXPECT_EQ(manager_->conversations().rename_conversation("x").error().full(), "No current conversation");
  manager_->conversations().create_conversation("Conversation 1", "p", "m", "/");
  // The stored file is read right after this with no save call in between, so renaming has to
  // write the file itself.
  ASSERT_TRUE(manager_->conversations().rename_conversation("Build fixes"));
  EXPECT_EQ(manager_->session().get_state().conversation->name, "Build fixes");
  auto file = stored();
  ASSERT_TRUE(file);
  // The name keeps its original value and only the title changes; the session shows the title in
  // its place. A title set by hand is no longer provisional.
  EXPECT_EQ(file->name, "Conversation 1");
  EXPECT_EQ(file->title, "Build fixes");
  EXPECT_FALSE(file->title_provisional);
}

TEST_F(StateConversationsTest, DeletingTheCurrentConversationClearsTheSessionOnlyWhenTheStorageDeleted) {
  fill();
  const util::Uuid id = *manager_->conversations().get_current_conversation_id();
  const fs::path uploads = manager_->uploads().conversation_dir(id);
  // A real folder with content, so the test can see when the uploads are removed.
  fs::create_directories(uploads / "some-upload");

  // A failed delete must not lose the chat.
  auto failing = make_manager(std::make_shared<UndeletableStorage>(storage_));
  // fill() does not call save_conversation(), so this load also needs the earlier changes to have
  // reached the storage on their own.
  ASSERT_TRUE(failing->conversations().load_conversation(id));
  const auto shown = failing->session().get_state();
  EXPECT_EQ(failing->conversations().delete_conversation(id).error().full(), "Permission denied (os error 13)");
  EXPECT_EQ(failing->session().get_state(), shown);
  EXPECT_TRUE(failing->conversations().has_current_conversation());
  EXPECT_TRUE(fs::exists(uploads));

  ASSERT_TRUE(manager_->conversations().delete_conversation(id));
  EXPECT_FALSE(storage_->exists(id));
  EXPECT_FALSE(manager_->conversations().has_current_conversation());
  const auto state = manager_->session().get_state();
  EXPECT_TRUE(state.chat.messages.empty());
  EXPECT_EQ(state.conversation, std::nullopt);
  // An epoch of 0 goes with having no conversation.
  EXPECT_EQ(state.history_epoch, 0u);
  EXPECT_FALSE(fs::exists(uploads));
  EXPECT_FALSE(manager_->conversations().delete_conversation(id));  // the storage's own error
}

TEST_F(StateConversationsTest, DeletingAnotherConversationLeavesTheChatAlone) {
  storage::Conversation other = fixture();
  ASSERT_TRUE(storage_->save(other));
  fs::create_directories(manager_->uploads().conversation_dir(other.id));
  // Filled after the other conversation was saved, so the current one differs from the one deleted
  // below.
  fill();
  const auto rows = manager_->chat().get_chat_messages();
  ASSERT_TRUE(manager_->conversations().delete_conversation(other.id));
  EXPECT_EQ(manager_->chat().get_chat_messages(), rows);
  EXPECT_TRUE(manager_->conversations().has_current_conversation());
  // The other conversation's uploads go with it, even though the session state is left alone.
  EXPECT_FALSE(fs::exists(manager_->uploads().conversation_dir(other.id)));
}

TEST_F(StateConversationsTest, ExportListAndPeekReadTheStorage) {
  storage::Conversation c = fixture();
  c.agent.reset();
  ASSERT_TRUE(storage_->save(c));
  const auto file = storage::FileStorage::open(dir_ / "conversations");
  ASSERT_TRUE(file);
  // Reads the raw bytes, so the JSON export is compared with the file itself and not with a second
  // serialization.
  std::ifstream in(dir_ / "conversations" / (c.id.to_string() + ".json"));
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(*manager_->conversations().export_conversation(c.id, "json"), bytes);
  EXPECT_EQ(*manager_->conversations().export_conversation(c.id, "md"), export_markdown(c));
  // An unknown id fails with the storage's error, whatever the format.
  const util::Uuid unknown = util::Uuid::new_v4();
  // Both the id and the format are wrong. The storage's error must win, which means the
  // conversation is loaded before the format is looked at.
  const auto missing = manager_->conversations().export_conversation(unknown, "pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), storage_->load(unknown).error().full());

  const std::pair<std::string, std::string> wire_id{"anthropic", "claude-x"};
  EXPECT_EQ(*manager_->conversations().peek_conversation_wire_id(c.id), wire_id);
  EXPECT_EQ(*manager_->conversations().peek_conversation_cwd(c.id), "/work");
  EXPECT_EQ(*manager_->conversations().peek_conversation_selection(c.id),
            (config::Selection{"work", "", {{"researcher", "fast"}}}));
  // Without a stored profile there is no selection at all, even though the sub-agent models are
  // still in the file. The peek itself succeeds and holds an empty optional.
  c.profile.reset();
  ASSERT_TRUE(storage_->save(c));
  EXPECT_EQ(*manager_->conversations().peek_conversation_selection(c.id), std::nullopt);
  EXPECT_FALSE(manager_->conversations().has_current_conversation());  // peeking opens nothing

  const auto listed = manager_->conversations().list_conversations();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, c.id);
}

TEST_F(StateConversationsTest, WithoutStorage) {
  auto manager = make_manager(nullptr);
  const util::Uuid id = util::Uuid::new_v4();
  // Loading without a storage reports success, while deleting, exporting and peeking report
  // errors. The two error wordings differ between these calls, and both are pinned here.
  EXPECT_TRUE(manager->conversations().load_conversation(id));
  EXPECT_EQ(manager->conversations().delete_conversation(id).error().full(), "Storage not configured");
  EXPECT_EQ(manager->conversations().export_conversation(id, "json").error().full(), "Storage not configured");
  EXPECT_EQ(manager->conversations().peek_conversation_wire_id(id).error().full(),
            "conversation storage is not configured");
  EXPECT_EQ(manager->conversations().peek_conversation_cwd(id).error().full(),
            "conversation storage is not configured");
  EXPECT_EQ(manager->conversations().peek_conversation_selection(id).error().full(),
            "conversation storage is not configured");
  // An absent list, as distinct from an empty one, tells the caller that there is no storage.
  EXPECT_EQ(manager->conversations().list_conversations(), std::nullopt);
  manager->conversations().create_conversation("c", "p", "m", "/");
  manager->conversations().save_conversation();  // nothing to write to, no error
}

TEST_F(StateConversationsTest, ClearingTheChatDrawsAFreshEpoch) {
  manager_->chat().clear_chat();
  EXPECT_EQ(manager_->session().get_state().history_epoch, 0u);  // no conversation
  manager_->conversations().create_conversation("c", "p", "m", "/");
  manager_->chat().add_user_message("hi");
  // Repeated, since one round could miss an epoch that only sometimes repeats or comes out as 0.
  // Each round expects a value that differs from the one before and is not 0.
  for (int i = 0; i < 20; ++i) {
    const std::uint64_t before = manager_->session().get_state().history_epoch;
    manager_->chat().clear_chat();
    const auto state = manager_->session().get_state();
    EXPECT_NE(state.history_epoch, before);
    EXPECT_NE(state.history_epoch, 0u);
    // The record and the session state each carry the epoch and must change together.
    EXPECT_EQ(manager_->conversations().get_current_conversation()->history_epoch, state.history_epoch);
    EXPECT_TRUE(state.chat.messages.empty());
    EXPECT_TRUE(state.chat.auto_scroll);
  }
}

TEST_F(StateConversationsTest, ANewSessionGetsOneConversation) {
  manager_->conversations().set_selection({"work", "", {}});
  // The path ends in a lone 0xC3, the lead byte of a two-byte UTF-8 sequence. It is stored as
  // U+FFFD, the bytes EF BF BD, so the working directory is always valid text.
  manager_->conversations().ensure_boot_conversation("/w/caf\xc3", "fallback-model");
  const auto record = manager_->conversations().get_current_conversation();
  ASSERT_TRUE(record);
  // The default name uses local time read from the fixture's clock, so the expected text is built
  // the same way and does not depend on the time zone of the machine.
  const util::CivilTime now = util::to_local_civil(util::Timestamp::from_time_point(clock_.system_now()));
  EXPECT_EQ(record->name, fmt::format("Conversation {:04}-{:02}-{:02} {:02}:{:02}", now.year, now.month, now.day,
                                      now.hour, now.minute));
  EXPECT_EQ(record->model, "fallback-model");
  EXPECT_EQ(record->cwd, "/w/caf\xef\xbf\xbd");
  EXPECT_EQ(record->profile, "work");
  EXPECT_EQ(record->agent, std::nullopt);  // an empty agent is not stored

  // With a conversation already open the call changes nothing, so the id stays the same and the
  // new path and model are ignored.
  manager_->conversations().ensure_boot_conversation("/elsewhere", "other");
  EXPECT_EQ(manager_->conversations().get_current_conversation()->id, record->id);

  manager_->conversations().set_conversation_wire_id("openai", "gpt-x");
  EXPECT_EQ(manager_->session().get_state().conversation->model, "gpt-x");
  EXPECT_EQ(manager_->conversations().get_current_conversation()->provider_name, "openai");
}

TEST_F(StateConversationsTest, ResetClearsEverythingTheConversationCarried) {
  fill();
  // Starts the panel so that the idle check below has something to detect.
  manager_->shell().start_bash_panel("make", 1);
  // Resets what the session shows but keeps the conversation current, unlike
  // clear_current_conversation(), which lets go of it.
  manager_->reset_conversation_state();
  const auto state = manager_->session().get_state();
  EXPECT_TRUE(state.chat.messages.empty());
  EXPECT_TRUE(state.todo.items.empty());
  EXPECT_EQ(state.stats.total_api_calls, 0u);
  EXPECT_TRUE(state.bash_panel.is_idle());
  EXPECT_TRUE(manager_->conversations().has_current_conversation());  // "/new" creates the next one itself
}

}  // namespace
}  // namespace corvane::state
