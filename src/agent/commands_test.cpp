// The command items over a real runner: slash commands, conversation
// commands, model switches and selections, with the configuration files
// of a temporary configuration directory read on the next item.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "agent/command_texts.h"
#include "agent/runner_test_support.h"
#include "agent/session_commands.h"
#include "storage/file_storage.h"
#include "ui/slash_commands.h"

namespace corvane::agent {
namespace {

namespace fs = std::filesystem;
using fake_provider::Reply;

// Starts with the context_window line it replaces in the runner's YAML, then adds a second entry
// to the same list, so the indentation must match that file's.
constexpr std::string_view kSecondModel =
    "        context_window: 10000\n      - name: claude-y\n        alias: second-model\n        max_tokens: 1000\n"
    "        context_window: 10000\n";

// Replaces the whole file and makes its folders first, so it serves both for new files and for
// edits between items.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Read as raw bytes, so that a comparison notices any rewrite. A missing file reads as an empty
// string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A profile and agent picked in a frontend, with sub-agent model choices.
ui::UiAction select_form(std::string profile, std::string agent, std::map<std::string, std::string> subagent_models) {
  ui::SelectForm form{std::move(profile), std::move(agent), std::nullopt, std::move(subagent_models)};
  return ui::UiAction{ui::UiAction::Select{ui::SelectRequest{std::move(form)}}};
}

// A test calls start_commands() once, then run() or run_action() for each item, and looks at the
// newest row or at all rows afterwards. Both wait until the session is idle again, so the items
// never overlap and the rows can be read without a race.
class Commands : public test::RunnerFixture {
 protected:
  // The session with its configuration file on disk, a conversation store
  // unless `with_storage` is false, and its boot conversation made.
  void start_commands(bool with_storage = true) {
    // The file, the storage and the commands are put in place before start(), so the session has
    // them from its first item. A failed ASSERT only leaves this function, which is why the tests
    // call it within ASSERT_NO_FATAL_FAILURE.
    write_global(test::runner_config_yaml(server_->base_url()));
    if (with_storage) {
      auto opened = storage::FileStorage::open(dir_.path() / "convos");
      ASSERT_TRUE(opened) << opened.error().full();
      storage_ = std::move(*opened);
    }
    commands_ = std::make_shared<SessionCommands>(CommandOptions{ReloadPaths{config_dir()}});
    start();
    state_->facts().set_model_alias("main-model");
    // The boot conversation appears while the session is already running. Without this wait, its
    // changes could be mistaken for the end of the first item.
    ASSERT_TRUE(wait_until([](const ui::AppState& s) { return s.conversation.has_value(); }));
  }
  fs::path config_dir() const { return dir_.path() / "cfg"; }
  // The session runs in dir_, so this is the file of its own repository.
  fs::path repo_file() const { return dir_.path() / ".corvane" / "config.yaml"; }
  void write_global(const std::string& text) { write_file(config_dir() / "config.yaml", text); }

  // Sends a line and waits until the item it queued has ended.
  void run(std::string line) {
    // Taken before sending: an item that ended before the revision was read would leave
    // wait_done() waiting for a change that had already come.
    const std::uint64_t before = state_->session().revision();
    send(std::move(line));
    wait_done(before);
  }
  void run_action(ui::UiAction action) {
    const std::uint64_t before = state_->session().revision();
    act(std::move(action));
    wait_done(before);
  }
  // Idle flags alone prove nothing, since the session is also idle before it picks the item up. So
  // the revision must have moved on as well, with no command, no turn and nothing queued.
  void wait_done(std::uint64_t before) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      // The revision is read before the snapshot, so the flags are at least as new as the change
      // that was seen.
      const std::uint64_t now = state_->session().revision();
      const ui::AppState s = state_->session().get_state();
      if (now > before && !s.command_running && !s.is_running && s.pending_input_count == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Not fatal: the test goes on to its own checks, which then show what state the session was
    // left in.
    ADD_FAILURE() << "the item did not end";
  }
  std::string last_row() const {
    const auto rows = contents();
    return rows.empty() ? std::string() : rows.back();
  }
  // A stored conversation with one user row, saved at the clock's time.
  util::Uuid stored(const std::string& name, const std::string& text) {
    // Cleared first, so the new conversation doesn't start with the rows of the one stored before
    // it.
    state_->chat().clear_chat();
    state_->conversations().create_conversation(name, "fake", "claude-x", dir_.path().string());
    state_->chat().add_user_message(text);
    EXPECT_TRUE(state_->chat().persist_current());
    // Moves the clock on after saving, so the next stored conversation is a minute newer and the
    // newest-first order is certain.
    clock_.advance(std::chrono::minutes(1));
    return *state_->conversations().get_current_conversation_id();
  }
};

// Runs the commands over one session and compares each answer in full, so a changed word in any of
// them shows up here.
TEST_F(Commands, Goldens) {
  ASSERT_NO_FATAL_FAILURE(start_commands());
  const auto generation = state_->stats().get_stats().generation;
  state_->stats().add_request(storage::MessageSource::human(), 100, 20, generation, 0.5);
  // The sub-agent's request comes last, so "/stats" shows its 30 and 5 as the last request, while
  // "/context" stays at the 100 of the request before it.
  state_->stats().add_request(storage::MessageSource::sub_agent("reviewer"), 30, 5, generation, 0.25);
  state::BgStartParams bg;
  bg.command = "make watch";
  ASSERT_TRUE(state_->bg().start_bg(std::move(bg)));

  const util::Uuid older = stored("Older", "first question");
  const util::Uuid newer = stored("Newer", "second question");
  std::string upper = older.to_string();
  // An upper-case UUID must find the same conversation. The lambda takes an unsigned char because
  // toupper is undefined for negative values.
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

  struct Case {
    std::string line;
    std::function<std::string()> expected;  // the newest row afterwards, made before the line runs
  };
  // Reads the saved time from the storage's listing, so the expected text follows the test's clock
  // and the local time zone. An id that isn't listed gives "?", which then fails the comparison.
  const auto minute = [this](const util::Uuid& id) {
    const auto listed = state_->conversations().list_conversations();
    for (const auto& s : listed.value_or(std::vector<storage::ConversationSummary>{})) {
      if (s.id == id) return local_minute(s.updated_at);
    }
    return std::string("?");
  };
  // The order matters, as the lines share one session: "/load 2" makes the older conversation
  // current and "/rename" then changes that one, which also decides what number 2 is when "/delete
  // 2" runs.
  const std::vector<Case> cases = {
      {"/help", [] { return ui::help_text(ui::builtin_commands()); }},
      {"/STATS",
       [] {
         // The command is typed in capitals to show that its case is ignored. The cost is 0.5 +
         // 0.25, the cumulative input 100 + 30, and two lanes are enough for the table to appear.
         return std::string(
             "## Session Statistics\n\n**Model:** main-model\n**API Calls:** 2\n**Total Cost:** $0.7500\n"
             "**Input Tokens (last request):** 30\n**Output Tokens (last request):** 5\n"
             "**Cumulative Input Tokens:** 130\n\n### By lane (cumulative)\n\n| Lane | In | Out | Calls | Cost |\n"
             "|---|---|---|---|---|\n| orchestrator | 100 | 20 | 1 | $0.5000 |\n| reviewer | 30 | 5 | 1 | $0.2500 |");
       }},
      {"/context",
       [this] {
         // The count is taken before the line runs, so it leaves out the row that the answer
         // itself adds.
         return "## Context Usage\n\n**Messages:** " + std::to_string(state_->chat().get_chat_messages().size()) +
                "\n**Context Tokens:** 100 / 10000 (1.0%)\n**Compaction:** enabled\n**Threshold:** 80%";
       }},
      {"/bg",
       [] {
         return std::string(
             "Background processes (1):\n  #1 pid=0 🛰 real-time · running · 0/0 lines · make watch\n");
       }},
      {"/conversations",
       [&] {
         // The rows carry the text of the user's message, not the names "Newer" and "Older" given
         // when the conversations were made.
         return "Saved conversations (2):\n▶   1  second question  1 msgs  " + minute(newer) +
                "  main-model · fake/claude-x\n     2  first question  1 msgs  " + minute(older) +
                "  main-model · fake/claude-x\n\nUse /load <n> to resume, /delete <n> to remove. UUIDs also accepted.";
       }},
      {"/load 2", [] { return std::string("Loaded conversation: 'Older'"); }},
      {"/load " + upper, [] { return std::string("Loaded conversation: 'Older'"); }},
      {"/load 0", [] { return std::string("❌ Indices are 1-based. Use /conversations to see available items."); }},
      {"/load 3", [] { return std::string("❌ Index 3 not found. /conversations shows 2 saved conversation(s)."); }},
      {"/load -1", [] { return std::string("❌ Invalid argument. Pass an index from /conversations or a full UUID."); }},
      {"/export 1  json", [] { return std::string("Usage: /export <n|uuid> <json|markdown>"); }},
      {"/export 1 yaml",
       [] { return std::string("❌ Export failed: Unknown format 'yaml'. Use 'json' or 'markdown'."); }},
      {"/rename  Spaced name", [] { return std::string("Conversation renamed to:  Spaced name"); }},
      {"/save", [] { return std::string("Conversation saved: Older"); }},
      {"/delete 2", [] { return std::string("Conversation deleted."); }},
      {"/cd", [this] { return dir_.path().string(); }},
      {"/cd elsewhere",
       [] {
         return std::string("❌ /cd: changing the session directory isn't supported in this frontend — use the terminal "
                            "UI (`corvane --tui`) to change it.");
       }},
      {"/model  ",
       [] {
         // An argument of blanks alone counts as none, so the models are listed instead of an
         // empty alias being looked up.
         return std::string(
             "Available models:\n→ main-model  (fake · claude-x)\n\nUse /model <alias> to switch (starts a "
             "new conversation).");
       }},
      {"/model nope", [] { return std::string("❌ /model: unknown alias `nope`. Available: main-model"); }},
      {"/reset", [] { return std::string("Session statistics reset."); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string expected = c.expected();
    run(c.line);
    EXPECT_EQ(last_row(), expected);
  }
  // The renamed (and so newest) one was number 1, so "/delete 2" removed
  // the other; the title keeps its leading blank.
  const auto listed = state_->conversations().list_conversations();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, older);
  EXPECT_EQ(listed->front().name, " Spaced name");
}

TEST(BgText, ShowsCooldownStatusAndLabel) {
  // 1500 ms is cut to 1s, and the exit code is shown because the process has ended. The second
  // entry covers the other side of each choice: no cooldown, still running and no label.
  ui::BgListEntry exited{2, "make", std::string("build"), true, 2, 41, std::chrono::milliseconds(1500), 3, 100};
  ui::BgListEntry live{3, "tail -f log", std::nullopt, false, 0, 42, std::chrono::milliseconds(0), 0, 100};
  EXPECT_EQ(bg_text({exited, live}),
            "Background processes (2):\n  #2 pid=41 🛰 1s cooldown · exited(2) · 3/100 lines · make [build]\n"
            "  #3 pid=42 🛰 real-time · running · 0/100 lines · tail -f log\n");
  EXPECT_EQ(bg_text({}), "No background processes.");
}

// Covers both ways to name a conversation, by list number and by UUID, along with the short format
// name "md".
TEST_F(Commands, ExportsJsonAndMarkdownInAnyCase) {
  ASSERT_NO_FATAL_FAILURE(start_commands());
  const util::Uuid id = stored("Kept", "what is in the export");
  run("/export 1 JSON");
  std::string row = last_row();
  // The brace right after the heading marks the JSON form; its absence is the check for Markdown
  // below.
  ASSERT_TRUE(row.starts_with("Export:\n{")) << row;
  EXPECT_NE(row.find(id.to_string()), std::string::npos);
  EXPECT_NE(row.find("what is in the export"), std::string::npos);
  for (const std::string format : {"markdown", "md"}) {
    run("/export " + id.to_string() + " " + format);
    row = last_row();
    EXPECT_TRUE(row.starts_with("Export:\n")) << row;
    EXPECT_EQ(row.find("Export:\n{"), std::string::npos) << row;
    EXPECT_NE(row.find("what is in the export"), std::string::npos) << row;
  }
}

TEST_F(Commands, NewStartsAFreshConversationAndReloadsTheFiles) {
  ASSERT_NO_FATAL_FAILURE(start_commands());
  const auto first = state_->conversations().get_current_conversation_id();
  // Edited on disk: a second model and a setting read only at start-up.
  std::string edited = test::runner_config_yaml(server_->base_url(), "  http: {connect_timeout_secs: 5}\n");
  // The 29 characters are the context_window line without its newline. The new text ends with one
  // of its own, so a blank line is left, which YAML ignores.
  edited.replace(edited.find("        context_window: 10000\n"), 29, kSecondModel);
  write_global(edited);

  run("/NEW");
  EXPECT_NE(state_->conversations().get_current_conversation_id(), first);
  // The files are read after the command, so the notice follows the command's row. The changed
  // http setting is refused, yet the second model from the same file is taken up, as "/model"
  // shows next.
  EXPECT_EQ(contents(), (std::vector<std::string>{"Started a new conversation.",
                                                  "⚠ general.http change ignored — restart to apply."}));
  run("/model");
  EXPECT_EQ(last_row(),
            "Available models:\n→ main-model  (fake · claude-x)\n  second-model  (fake · claude-y)\n\nUse /model "
            "<alias> to switch (starts a new conversation).");

  run("/model second-model");
  // The switch must set both the alias that users type and the model name sent to the provider.
  EXPECT_EQ(state_->facts().get_model_alias(), "second-model");
  EXPECT_EQ(state_->facts().get_model(), "claude-y");
  const auto rows = contents();
  ASSERT_FALSE(rows.empty());
  // Just the first row is compared, so notices that follow the switch don't matter here.
  EXPECT_EQ(rows.front(), "🔁 New conversation on second-model (fake · claude-y)");
}

// A line that runs no command has no follow-up: the files are not read.
TEST_F(Commands, LinesThatRunNothingReloadNothing) {
  ASSERT_NO_FATAL_FAILURE(start_commands());
  // This edit would bring up a restart notice on any reload, so the empty chat below proves that
  // the file wasn't read.
  write_global(test::runner_config_yaml(server_->base_url(), "  http: {connect_timeout_secs: 5}\n"));
  const auto first = state_->conversations().get_current_conversation_id();
  // In turn: a trailing blank, an argument the command doesn't take, capitals in a command with an
  // argument, a missing argument, and a longer word that merely starts like a command.
  for (const std::string line : {"/new ", "/new now", "/LOAD 1", "/load", "/helpme"}) {
    SCOPED_TRACE(line);
    const std::uint64_t before = state_->session().revision();
    send(line);
    // A command that ran nothing shows nothing: wait for its running flags.
    wait_done(before);
    EXPECT_TRUE(contents().empty());
    EXPECT_EQ(state_->conversations().get_current_conversation_id(), first);
  }
}

// A wrong-typed file and one in the old layout alike: read, refused with
// the notice, and never rewritten.
TEST_F(Commands, BrokenRepositoryFileIsIgnoredWithItsNoticeAndLeftAsItWas) {
  ASSERT_NO_FATAL_FAILURE(start_commands());
  for (const std::string broken :
       {"profiles:\n  repo-one:\n    agents: 7\n", "provider: anthropic\nsystem_prompt: hi\n"}) {
    SCOPED_TRACE(broken);
    write_file(repo_file(), broken);
    run("/new");
    const auto rows = contents();
    // Two rows in each round: "/new" starts with an empty chat, so nothing is carried over from
    // the round before.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "Started a new conversation.");
    EXPECT_TRUE(rows[1].starts_with("⚠ " + repo_file().string() + ": ")) << rows[1];
    EXPECT_TRUE(rows[1].ends_with(" — ignoring this repo's profiles.")) << rows[1];
    // Compared byte for byte, so even a rewrite that only changed the layout would fail.
    EXPECT_EQ(read_file(repo_file()), broken);
    EXPECT_FALSE(fs::exists(repo_file().string() + ".pre-0.24"));
    // The global profiles stay in force.
    EXPECT_EQ(state_->session().get_state().selection.profile, "work");
  }
}

TEST_F(Commands, BrokenGlobalFileKeepsThePreviousConfiguration) {
  ASSERT_NO_FATAL_FAILURE(start_commands());
  // Valid YAML of the wrong type, so the file can be read but not used as a configuration.
  write_global("providers: 3\n");
  run("/new");
  const auto rows = contents();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[1].starts_with("⚠ config reload failed: ")) << rows[1];
  EXPECT_TRUE(rows[1].ends_with(" — keeping previous config.")) << rows[1];
  // A missing file gets a text of its own and, like a broken one, must not empty the configuration
  // in force.
  fs::remove(config_dir() / "config.yaml");
  run("/new");
  EXPECT_EQ(last_row(), "⚠ config reload failed: " + (config_dir() / "config.yaml").string() +
                            " does not exist — keeping previous config.");
  // The model list still comes from the configuration loaded at the start, after two failed
  // reloads.
  run("/model");
  EXPECT_TRUE(last_row().starts_with("Available models:\n→ main-model")) << last_row();
}

TEST_F(Commands, SelectionIsLockedOnceTheConversationHasTurns) {
  ASSERT_NO_FATAL_FAILURE(start_commands());
  // The same profile, agent and models: nothing to do, no row.
  run_action(select_form("work", "main", {}));
  // No row is shown, but the item must still move the revision, or run_action() would have timed
  // out.
  EXPECT_TRUE(contents().empty());
  run("/agent");
  EXPECT_EQ(last_row(), "Agents in profile 'work' (first = default):\n→ main  main-model · 1 subagent (reviewer)");

  // The reply is queued before the message goes out, so the fake provider has it ready when the
  // turn asks.
  server_->push(Reply::message("hi back"));
  send("hi");
  // One finished turn is what locks the choice, so the refusals below must not be tried before it
  // has ended.
  ASSERT_TRUE(wait_turns(1));
  run_action(select_form("work", "main", {{"reviewer", "main-model"}}));
  EXPECT_EQ(last_row(), "❌ /agent: models are locked once the conversation has started — /new for a fresh one.");
  // The agent named here is the one already in use, and so is the profile below: once locked, even
  // a choice that changes nothing is refused.
  run("/agent main");
  EXPECT_EQ(last_row(), "❌ /agent: the agent is locked once the conversation has started — /new for a fresh one.");
  run("/profile work");
  EXPECT_EQ(last_row(), "❌ /profile: the profile is locked once the conversation has started — /new for a fresh one.");

  // A fresh conversation unlocks the models.
  run("/new");
  // The very form that was refused above, now accepted because the new conversation has no turns.
  run_action(select_form("work", "main", {{"reviewer", "main-model"}}));
  EXPECT_EQ(last_row(), "Models: work › main — model main-model. Subagent models: reviewer → main-model.");
  EXPECT_EQ(state_->session().get_state().selection.subagent_models.at("reviewer"), "main-model");
  // The reviewer is the agent's only sub-agent, so a choice for any other name is refused and the
  // answer lists the valid ones.
  run_action(select_form("work", "main", {{"critic", "main-model"}}));
  EXPECT_EQ(last_row(), "❌ /agent: agent 'main' has no subagent 'critic'. Subagents: reviewer");
  run("/profile elsewhere");
  EXPECT_EQ(last_row(), "❌ /profile: unknown profile 'elsewhere'. Available profiles: work");
}

TEST_F(Commands, DirectoryChangeRebindsToTheRepositorysProfiles) {
  ASSERT_NO_FATAL_FAILURE(start_commands());
  const fs::path project = dir_.path() / "project";
  // The repository's file declares no model of its own; its agent uses the alias from the global
  // file, so both must be in force together after the change.
  write_file(project / ".corvane" / "config.yaml",
             "profiles:\n  repo-work:\n    agents:\n      coder:\n        model: main-model\n");
  // A path that exists but is a file: the test is for a directory, not just for something being
  // there.
  run_action(ui::UiAction{ui::UiAction::SwitchCwd{(project / ".corvane" / "config.yaml").string()}});
  EXPECT_EQ(last_row(), "❌ /cd: not a directory: " + (project / ".corvane" / "config.yaml").string());

  run_action(ui::UiAction{ui::UiAction::SwitchCwd{project.string()}});
  // The row about the new conversation comes first, then the one about the profile, which changed
  // because the new directory brings its own.
  EXPECT_EQ(contents(), (std::vector<std::string>{"📁 New conversation in " + project.string(),
                                                  "ℹ Switched to repo-work › coder for " + project.string() + "."}));
  EXPECT_EQ(state_->facts().session_cwd(), project);
  EXPECT_EQ(state_->session().get_state().selection.profile, "repo-work");
  EXPECT_EQ(state_->session().get_state().selection.agent, "coder");
}

TEST_F(Commands, HelpListsEveryCommandAndCompactWithTooLittleSaysSo) {
  ASSERT_NO_FATAL_FAILURE(start_commands());
  run("/help");
  const std::string help = last_row();
  EXPECT_TRUE(help.starts_with("Available commands:\n  /")) << help;
  EXPECT_TRUE(help.ends_with("\n"));
  std::size_t lines = 0;
  // Each command has a row starting with a newline, two blanks and a slash, and the heading's
  // newline makes the first row count too. Searching from at + 1 keeps the same row from being
  // found again.
  for (std::size_t at = help.find("\n  /"); at != std::string::npos; at = help.find("\n  /", at + 1)) ++lines;
  // This number has to change whenever a command is added or removed.
  EXPECT_EQ(lines, 21u);
  EXPECT_NE(help.find("\n  /load <args> — "), std::string::npos);
  EXPECT_NE(help.find("\n  /help — "), std::string::npos);

  run("/help ");  // a trailing blank: no command
  EXPECT_EQ(contents().size(), 1u);
  // The help row alone is too little to compact. The answer must also leave no status message
  // behind, which the last check covers.
  run("/compact");
  EXPECT_EQ(last_row(), "Nothing to compact.");
  EXPECT_FALSE(state_->session().get_state().status_message.has_value());
}

TEST_F(Commands, ExitIsRequestedWithTheSessionIdle) {
  ASSERT_NO_FATAL_FAILURE(start_commands());
  send("/Exit");
  // The command ends (idle published) before the quit request is: wait for the latter.
  ASSERT_TRUE(wait_until([](const ui::AppState& s) { return s.exit_requested; }));
  const ui::AppState s = state_->session().get_state();
  // The session must already be idle when the quit is requested, and the command leaves no row in
  // the chat.
  EXPECT_FALSE(s.is_running);
  EXPECT_TRUE(contents().empty());
}

// The same lack of storage is told in three ways: "/save" says that nothing was saved,
// "/conversations" shows a plain notice, and "/load" gives an error with its mark.
TEST_F(Commands, SaveWithoutStorageSaysNothingWasSaved) {
  ASSERT_NO_FATAL_FAILURE(start_commands(/*with_storage=*/false));
  run("/save");
  EXPECT_EQ(last_row(), "❌ Conversation not saved: conversation storage is not configured.");
  run("/conversations");
  EXPECT_EQ(last_row(), "Conversation storage is not configured.");
  // The number is valid, so the answer comes from the missing listing and not from the index
  // check.
  run("/load 1");
  EXPECT_EQ(last_row(), "❌ Conversation storage is not configured.");
}

TEST_F(Commands, SaveThatFailsToWriteSaysSo) {
  ASSERT_NO_FATAL_FAILURE(start_commands());
  // The store's folder replaced by a file: every write fails.
  fs::remove_all(dir_.path() / "convos");
  // A file in the folder's place makes writing fail for every user, while removing the write
  // permission would not stop root.
  write_file(dir_.path() / "convos", "not a folder");
  run("/save");
  // Only the start is compared, since the rest is the reason reported for the failed write and may
  // differ between systems.
  EXPECT_TRUE(last_row().starts_with("❌ Conversation not saved: ")) << last_row();
}

}  // namespace
}  // namespace corvane::agent
