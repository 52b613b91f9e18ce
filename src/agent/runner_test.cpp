// The agent runner end to end: a session's real runner, its Anthropic
// agent built by the model layer and talking HTTP to the stand-in provider,
// back-off on a manual clock. Each test drives the session through its
// UiAction channel and reads only the StateManager, as a frontend does.
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "agent/runner_test_support.h"
#include "hooks/session_hook.h"
#include "testing/log_capture.h"
#include "vector/metadata.h"
#include "vector/store.h"
#include "vector/vecdb/database.h"

namespace corvane::agent {
namespace {

using fake_provider::Json;
using fake_provider::Reply;
using fake_provider::ScriptedToolCall;

class Runner : public test::RunnerFixture {};

TEST_F(Runner, RetriesTransientFailuresWithBackOffThenGivesTheErrorRow) {
  start();
  // Four failures use up the first attempt and its three retries.
  for (int i = 0; i < 4; ++i) server_->push(Reply::error(429));
  send("hello");
  for (const char* status : {"Retrying (attempt 1/3) after 1.0s…", "Retrying (attempt 2/3) after 2.0s…",
                             "Retrying (attempt 3/3) after 4.0s…"}) {
    SCOPED_TRACE(status);
    // The clock is manual, so the test waits until the runner sleeps on it before moving it; an
    // advance made earlier might not count towards the back-off.
    ASSERT_TRUE(wait_sleeper());
    EXPECT_EQ(state_->session().get_state().status_message, std::optional<std::string>(status));
    // Only the whole back-off lets the next attempt go.
    EXPECT_EQ(server_->requests().size(), static_cast<std::size_t>(status[18] - '0'));
    // Index 18 of the status text is the attempt digit. For attempt 3, three requests have been
    // made by now and the wait is 1000 * (1 << 2) = 4000 ms, matching the "4.0s" shown.
    clock_.advance(std::chrono::milliseconds(static_cast<int>(1000 * (1 << (status[18] - '1')))));
  }
  ASSERT_TRUE(wait_turns(1));
  EXPECT_EQ(server_->requests().size(), 4u);
  const auto rows = contents();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], "hello");
  EXPECT_TRUE(rows[1].starts_with("❌ LLM request failed after 3 retries: ")) << rows[1];
  EXPECT_NE(rows[1].find("429"), std::string::npos) << rows[1];
  // The back-offs add up to 1 + 2 + 4 = 7 seconds; the manual clock counts no other time.
  EXPECT_EQ(rows[2], "worked for 00:07");
  EXPECT_EQ(state_->session().get_state().status_message, std::nullopt);
}

TEST_F(Runner, ATurnStartsWithTheFreshnessCheckOfTheSessionsVectorStore) {
  start();
  // A usable database in the session's repository, during a rebase.
  const std::filesystem::path repo = std::filesystem::canonical(dir_.path());
  ASSERT_EQ(std::system(("git init -q '" + repo.string() + "'").c_str()), 0);
  // Git keeps this directory while a rebase is under way; its presence is what makes the check put
  // off its work.
  std::filesystem::create_directories(repo / ".git" / "rebase-merge");
  config::VectorSpec spec;
  spec.db_path = config::DbPathSpec{config::DbPathSpec::Kind::Relative, "vectors.db"};
  spec.embeddings = config::EmbeddingsConfig{"http://127.0.0.1:9/v1", std::nullopt, "m", 4};
  auto store =
      vector::VectorStore::open(spec, vector::EmbeddingsClient::create(spec.embeddings, net::ClientBuilder().build()));
  {
    // The dimension has to agree with the 4 in the embeddings config above. The handle lives to
    // the end of this block, so it is closed before the turn begins.
    auto db = vector::vecdb::Database::open_or_create(repo / "vectors.db", vector::vecdb::Settings{.dimension = 4});
    ASSERT_TRUE(db);
    // The fingerprint comes from the store itself, so the database matches its settings and the
    // check gets as far as looking at git. It has to be read before the store is moved into the
    // state below.
    ASSERT_TRUE(vector::save_metadata(
        *db, vector::VectorMetadata{.anchor = vector::AnchorKind::Repo, .fingerprint = store.fingerprint()}));
  }
  state_->facts().set_vector(std::make_shared<vector::VectorStore>(std::move(store)));
  // Created after the setup, so it captures what the turn logs and nothing from before.
  test::LogCapture log("corvane=warn");
  server_->push(Reply::message("done"));
  send("hello");
  ASSERT_TRUE(wait_turns(1));
  EXPECT_EQ(log.matching("turn-start"),
            std::vector<std::string>{" WARN corvane: turn-start reconciliation failed; will retry on next turn "
                                     "error=deferring reconcile: git index has unmerged entries (merge or rebase in "
                                     "progress)"});
  EXPECT_EQ(contents()[1], "done");  // the turn went on
}

TEST_F(Runner, ARefusalIsAnErrorRowAndIsNotRetried) {
  start();
  server_->push(Reply::refused(std::string("cyber"), std::string("Not allowed.")));
  send("do the bad thing");
  ASSERT_TRUE(wait_turns(1));
  // One request shows that a refusal, unlike the 429 above, goes through no back-off.
  EXPECT_EQ(server_->requests().size(), 1u);
  const auto rows = contents();
  ASSERT_EQ(rows.size(), 3u);
  // The first argument of the refusal ends up in the parentheses and the second after the colon.
  EXPECT_EQ(rows[1], "❌ The model refused this request (cyber): Not allowed.");
  EXPECT_EQ(rows[2], "worked for 00:00");
}

TEST_F(Runner, TwoEmptyRepliesGiveOneNudgeThenTheWarning) {
  start();
  // An empty string and one of blanks alone both count as an empty reply; the second one ends the
  // turn with the warning.
  server_->push(Reply::message(""));
  server_->push(Reply::message("  "));
  send("answer me");
  ASSERT_TRUE(wait_turns(1));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The nudge goes to the model only, after the first prompt.
  EXPECT_NE(requests[1].body.find(std::string(kNudgePrompt)), std::string::npos);
  EXPECT_EQ(requests[0].body.find(std::string(kNudgePrompt)), std::string::npos);
  // Neither the empty replies nor the nudge may appear as rows: the user sees the question, one
  // warning and the closing row.
  EXPECT_EQ(contents(), (std::vector<std::string>{
                            "answer me",
                            "⚠ The model returned an empty reply, even after being asked again. Try rephrasing or "
                            "asking again.",
                            "worked for 00:00"}));
}

TEST_F(Runner, CompactsInTheMiddleOfATurnAndGoesOnFromTheTranscript) {
  start("  context: {keep_recent: 1, threshold: 0.5}\n");
  // The first response reports a context over half the window.
  Reply first = Reply::calls({ScriptedToolCall("c1", "think", Json{{"purpose", "plan"}, {"thought", "x"}})});
  // The reported input tokens, not the length of the messages, trigger the compaction here.
  first.input_tokens = 9000;
  server_->push(first);
  server_->push(Reply::message("the summary"));  // the compaction model
  server_->push(Reply::message("done"));
  send("work");
  ASSERT_TRUE(wait_turns(1));
  const auto rows = contents();
  // The tool call, the summary and the resumed attempt make three requests; the turn itself is not
  // started again.
  ASSERT_EQ(server_->requests().size(), 3u);
  EXPECT_NE(server_->requests()[1].body.find("Summarize this conversation concisely"), std::string::npos);
  // The resumed attempt continues after the tool result, not from "work".
  const Json last = server_->requests()[2].json();
  // A resumed attempt that sent the user's message last would make the model do the work again.
  EXPECT_EQ(last["messages"].back()["content"][0]["type"], "tool_result");
  // Counted from the end, because the rows of the first attempt stay in front. In the compaction
  // row, two of three messages are replaced by one summary: 3 - 2 + 1 = 2.
  const std::vector<std::string> tail(rows.end() - 3, rows.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"Context compacted: 3 → 2 messages, 2 compacted", "done", "worked for 00:00"}));
  // Compacted rows stay in the chat and are marked, so a frontend can still show them.
  EXPECT_TRUE(state_->chat().get_chat_messages()[0].compacted);
}

TEST_F(Runner, ACrashingToolIsAnInternalErrorAndTheSessionGoesOn) {
  start();
  // The tool throws, so the turn aborts before a second request. "still here" therefore remains
  // for the next turn.
  server_->push(Reply::calls({ScriptedToolCall("c1", "pdf_read", Json{{"purpose", "read"}})}));
  server_->push(Reply::message("still here"));
  send("read it");
  // An aborted turn counts as an ended one, which is what lets the test go on to "again".
  ASSERT_TRUE(wait_turns(1));
  send("again");
  ASSERT_TRUE(wait_turns(2));
  const auto chat = state_->chat().get_chat_messages();
  std::vector<std::string> rows;
  for (const auto& row : chat) rows.push_back(row.content);
  // The open call got its interrupted result before the error row.
  ASSERT_GE(chat.size(), 8u);
  EXPECT_EQ(chat[1].role, ui::MessageRole::ToolCall);
  EXPECT_EQ(chat[2].role, ui::MessageRole::ToolResult);
  EXPECT_EQ(rows[3], "⚠ internal error: tool exploded — turn aborted");
  EXPECT_TRUE(rows[4].starts_with("worked for ")) << rows[4];
  EXPECT_EQ(rows[5], "again");
  EXPECT_EQ(rows[6], "still here");
  EXPECT_TRUE(rows[7].starts_with("worked for ")) << rows[7];
}

// The shown status comes from the hook's event, which can overtake the
// hook's own stop check: the first stop then lands before the tool starts
// (it is skipped) rather than while it runs (the second stop interrupts it).
// Either way the call is closed by one result row and the turn ends stopped
// (the same lag can let the next request go out before the stop lands; it
// is then cancelled, and no third one is made).
TEST_F(Runner, AStopDuringAToolCallClosesIt) {
  start();
  server_->push(Reply::calls({ScriptedToolCall("c1", "file_read", Json{{"purpose", "look"}})}));
  send("look");
  // The status shows that the call's event was applied, so the stop below falls into the tool call
  // and not before it.
  ASSERT_TRUE(
      wait_until([](const ui::AppState& s) { return s.status_message == std::optional<std::string>("file_read"); }));
  act(ui::UiAction{ui::UiAction::Stop{}});  // first: after the running tool call
  // Waits until the first stop is registered, so that the next one is taken as the second, which
  // interrupts the running tool.
  ASSERT_TRUE(wait_until([](const ui::AppState& s) { return s.stop_pending; }));
  act(ui::UiAction{ui::UiAction::Stop{}});  // second: at once
  ASSERT_TRUE(wait_turns(1));
  // The notice is written by the Stop item, which runs after the turn, so the end of the turn
  // alone is not enough to wait for.
  ASSERT_TRUE(wait_until([](const ui::AppState& s) { return has_row(s, "Agent stopped by user"); }));
  const auto chat = state_->chat().get_chat_messages();
  // The five rows are the message, the call, its single result, the "worked for" row and the
  // notice.
  ASSERT_EQ(chat.size(), 5u);
  EXPECT_EQ(chat[2].role, ui::MessageRole::ToolResult);
  ASSERT_TRUE(chat[2].tool_result);
  // Both texts are accepted because either order of stop and tool start is possible, as described
  // above the test.
  EXPECT_TRUE(chat[2].tool_result->starts_with("INTERRUPTED") || *chat[2].tool_result == hooks::kSkippedByStop)
      << *chat[2].tool_result;
  EXPECT_TRUE(chat[3].content.starts_with("worked for ")) << chat[3].content;
  EXPECT_EQ(chat[4].content, "Agent stopped by user");
  EXPECT_EQ(state_->session().get_state().status_message, std::nullopt);
  EXPECT_LE(server_->requests().size(), 2u);
}

TEST_F(Runner, BackgroundPokesWhileASubAgentIsPausedDoNotDelayAStop) {
  start({}, /*with_executor=*/true);
  // The delegated call names task 1 as its parent, so the task has to exist first.
  ASSERT_EQ(state_->todo().add_todo("review"), "Added task #1: review");
  server_->push(Reply::calls({ScriptedToolCall(
      "c1", "delegate",
      Json{{"purpose", "hand off"}, {"role", "reviewer"}, {"task", "check"}, {"parent_task_id", 1}})}));
  // Work for the sub-agent, to keep it going until the pause takes hold.
  for (int i = 0; i < 4; ++i) {
    server_->push(
        Reply::calls({ScriptedToolCall("s" + std::to_string(i), "think", Json{{"purpose", "p"}, {"thought", "t"}})}));
  }
  // The sub-agent's first request asks for the pause.
  server_->set_observer([this, seen = std::make_shared<std::atomic<int>>(0)](const fake_provider::RecordedRequest&) {
    // The second request is the sub-agent's first, since the main agent made the one before it.
    // The counter sits behind a shared_ptr because an atomic can't be copied along with the
    // lambda.
    if (++*seen == 2) act(ui::UiAction{ui::UiAction::Pause{}});
  });
  send("delegate it");
  // While the sub-agent is paused the main turn can't end, so the pokes sent below have to wait
  // behind it.
  ASSERT_TRUE(
      wait_until([](const ui::AppState& s) { return s.sub_agent && s.sub_agent->pause == ui::PauseState::Paused; }));
  state::BgStartParams params;
  params.command = "npm run dev";
  auto started = state_->bg().start_bg(std::move(params));
  ASSERT_TRUE(started);
  {
    // The lock guards the list of poke channels; the single entry is this session's.
    std::lock_guard lock(bg_->mu);
    ASSERT_EQ(bg_->pokes.size(), 1u);
    // Handled one at a time, these 200 pokes would mean 200 looks at the background output before
    // the stop got its turn; the limit of two drains below rules that out.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(bg_->pokes[0].send(state::BgPoke{}));
  }
  // A single stop is enough here, unlike with a running tool, as the sub-agent is paused.
  act(ui::UiAction{ui::UiAction::Stop{}});
  ASSERT_TRUE(wait_until([](const ui::AppState& s) { return has_row(s, "Agent stopped by user") && !s.is_running; }));
  // The stop came before the pokes were worked off one by one: the turn's
  // own look at background output, and at most one coalesced poke.
  EXPECT_LE(bg_->drains.load(), 2);
  const auto rows = contents();
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return r.starts_with("worked for "); }));
}

TEST_F(Runner, EndingTheSessionDuringATurnClosesTheToolCall) {
  start();
  server_->push(Reply::calls({ScriptedToolCall("c1", "file_read", Json{{"purpose", "look"}})}));
  send("look");
  ASSERT_TRUE(
      wait_until([](const ui::AppState& s) { return s.status_message == std::optional<std::string>("file_read"); }));
  end_session();
  // Read without any wait, so end_session() may return only after the runner has closed the call.
  const auto chat = state_->chat().get_chat_messages();
  // The message, the call and its result: ending the session adds neither a "worked for" row nor a
  // stop notice.
  ASSERT_EQ(chat.size(), 3u);
  // An unanswered call would leave the stored transcript with an open tool call, so a result is
  // required here too.
  ASSERT_TRUE(chat[2].tool_result);
  EXPECT_TRUE(chat[2].tool_result->starts_with("INTERRUPTED") || *chat[2].tool_result == hooks::kSkippedByStop)
      << *chat[2].tool_result;
}

TEST_F(Runner, CompactsOnlyOnceWhileTheKeptRowsAloneStayOverTheThreshold) {
  start("  context: {keep_recent: 3, threshold: 0.5}\n");
  const Json think{{"purpose", "plan"}, {"thought", "x"}};
  // Two calls in one reply give five messages with their results and the prompt: more than the
  // three to keep, so there is something to compact.
  Reply two = Reply::calls({ScriptedToolCall("c1", "think", think), ScriptedToolCall("c2", "think", think)});
  two.input_tokens = 9000;
  Reply one = Reply::calls({ScriptedToolCall("c3", "think", think)});
  // The second reply again reports 9000 tokens, so the context is over the threshold right after
  // it was compacted.
  one.input_tokens = 9000;
  server_->push({two, Reply::message("the summary"), one, Reply::message("done")});
  send("work");
  ASSERT_TRUE(wait_turns(1));
  // A second compaction would have sent a fifth request for its summary; the warning row takes its
  // place.
  EXPECT_EQ(server_->requests().size(), 4u);
  const auto rows = contents();
  const auto count = [&](std::string_view prefix) {
    return std::count_if(rows.begin(), rows.end(), [&](const std::string& r) { return r.starts_with(prefix); });
  };
  // Two of the five messages become one summary: 5 - 2 + 1 = 4.
  EXPECT_EQ(count("Context compacted: 5 → 4 messages, 2 compacted"), 1);
  EXPECT_EQ(count("⚠ The context is still over the compaction threshold"), 1);
  EXPECT_EQ(rows[rows.size() - 2], "done");
}

TEST_F(Runner, AStopDiscardsWhatWasQueuedBeforeItAndTheQueueLivesOn) {
  start();
  server_->push(Reply::calls({ScriptedToolCall("c1", "file_read", Json{{"purpose", "look"}})}));
  // Meant for the message sent after the stop. If a queued one ran by mistake, it would take this
  // reply and the checks at the end would fail.
  server_->push(Reply::message("fresh"));
  send("look");
  ASSERT_TRUE(
      wait_until([](const ui::AppState& s) { return s.status_message == std::optional<std::string>("file_read"); }));
  // More than the agent queue holds: the rest wait in the event loop.
  constexpr int kQueued = static_cast<int>(kAgentQueueCapacity) + 8;
  for (int i = 0; i < kQueued; ++i) send("queued " + std::to_string(i));
  // The pending count covers the agent queue and the event loop's overflow together. Waiting for
  // the full number makes sure that the stops come after all the messages.
  ASSERT_TRUE(wait_until([](const ui::AppState& s) { return s.pending_input_count == kQueued; }));
  // Two stops: the first waits for the running tool, which does not end by itself, and the second
  // interrupts it.
  act(ui::UiAction{ui::UiAction::Stop{}});
  act(ui::UiAction{ui::UiAction::Stop{}});
  ASSERT_TRUE(wait_until([](const ui::AppState& s) { return has_row(s, "Agent stopped by user"); }));
  // Discarded messages must leave the count as well, those in the overflow included.
  EXPECT_EQ(state_->session().get_state().pending_input_count, 0u);
  send("five");
  // Two turns in all, the stopped one and "five": a discarded message does not count as a turn.
  ASSERT_TRUE(wait_turns(2));
  const auto rows = contents();
  // Two stop actions for one turn give a single notice.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Agent stopped by user"), 1);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.starts_with("queued "); }), 0);
  // The last three rows are the new message, its reply and the "worked for" row.
  EXPECT_EQ(rows[rows.size() - 3], "five");
  EXPECT_EQ(rows[rows.size() - 2], "fresh");
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(Runner, PauseAndStopReachTheSessionBehindAFullQueue) {
  start({}, /*with_executor=*/true);
  ASSERT_EQ(state_->todo().add_todo("review"), "Added task #1: review");
  server_->push(Reply::calls({ScriptedToolCall(
      "c1", "delegate",
      Json{{"purpose", "hand off"}, {"role", "reviewer"}, {"task", "check"}, {"parent_task_id", 1}})}));
  // The sub-agent works in a tool that never ends.
  server_->push(Reply::calls({ScriptedToolCall("s1", "file_read", Json{{"purpose", "p"}})}));
  send("delegate it");
  ASSERT_TRUE(
      wait_until([](const ui::AppState& s) { return s.status_message == std::optional<std::string>("file_read"); }));
  // Twice the capacity, so the queue is full and the controls below can't reach the session
  // through it.
  for (int i = 0; i < static_cast<int>(kAgentQueueCapacity) * 2; ++i) send("queued " + std::to_string(i));
  act(ui::UiAction{ui::UiAction::Pause{}});
  // Pausing and not Paused: the tool never returns, so the sub-agent does not get to the point
  // where it would halt.
  ASSERT_TRUE(
      wait_until([](const ui::AppState& s) { return s.sub_agent && s.sub_agent->pause == ui::PauseState::Pausing; }));
  // A pause that has not taken hold yet can be withdrawn; the state goes straight back to Running.
  act(ui::UiAction{ui::UiAction::Resume{}});
  ASSERT_TRUE(
      wait_until([](const ui::AppState& s) { return s.sub_agent && s.sub_agent->pause == ui::PauseState::Running; }));
  act(ui::UiAction{ui::UiAction::Pause{}});
  act(ui::UiAction{ui::UiAction::Stop{}});  // a pausing sub-agent is stopped at once
  ASSERT_TRUE(wait_until([](const ui::AppState& s) { return has_row(s, "Agent stopped by user") && !s.is_running; }));
  // The main agent's request and the sub-agent's first: none of the queued messages may have
  // started a turn.
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(Runner, TypedControlsAndAttachmentRefusalsAreRowsWithoutATurn) {
  start();
  act(ui::UiAction{ui::UiAction::Stop{}});   // idle: nothing
  act(ui::UiAction{ui::UiAction::Pause{}});  // a control, offered only while a sub-agent runs: nothing
  send("/pause");
  // The attachment id makes the difference: "/stop" with an attachment is refused with a row and
  // not run as a stop.
  act(ui::classify_submission("/stop", {util::Uuid::new_v4()}));
  // A bare name is neither a path nor a URL, so the token is refused; the next test writes
  // "./shot.png", which is accepted.
  send("[img:pic.png] what?");
  ASSERT_TRUE(wait_until([](const ui::AppState& s) { return s.chat.messages.size() == 3; }));
  EXPECT_EQ(contents(),
            (std::vector<std::string>{"No sub-agent running.", "❌ Attachments can't be sent with a /command.",
                                      "❌ invalid [img:] token: pic.png (expected a path or http(s) URL)"}));
  // Rows that start no turn must not stay counted as pending input.
  EXPECT_EQ(state_->session().get_state().pending_input_count, 0u);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Runner, AnImageTokenBecomesAnAttachmentOfTheUserRow) {
  start();
  // The eight-byte PNG signature and 24 zero bytes, so the test depends on the signature and not
  // on a complete picture.
  std::ofstream(dir_.path() / "shot.png", std::ios::binary)
      << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(24, '\0');
  server_->push(Reply::message("a picture"));
  send("[img:./shot.png] what is this?");
  ASSERT_TRUE(wait_turns(1));
  const auto chat = state_->chat().get_chat_messages();
  ASSERT_GE(chat.size(), 2u);
  // The token and the space after it are cut from the text; the file shows up in the attachments
  // alone.
  EXPECT_EQ(chat[0].content, "what is this?");
  ASSERT_EQ(chat[0].attachments.size(), 1u);
  EXPECT_EQ(chat[0].attachments[0].name, "shot.png");
  EXPECT_EQ(chat[1].content, "a picture");
}

TEST_F(Runner, CompactsAnOversizedMemoryFileOncePerSession) {
  // Written before start(), so the first turn already finds the oversized file.
  std::ofstream(dir_.path() / "memory.md", std::ios::binary) << std::string(51201, 'm');
  start({}, false, "think, file_create");
  // The compaction runs at the start of the first turn and so takes the first reply; the other two
  // answer the user's messages.
  server_->push({Reply::message("# Corvane Memory\n"), Reply::message("hi"), Reply::message("again")});
  send("hello");
  ASSERT_TRUE(wait_turns(1));
  send("more");
  ASSERT_TRUE(wait_turns(2));
  // One compaction and two answers: the second turn sends no summary request.
  EXPECT_EQ(server_->requests().size(), 3u);
  std::ifstream in(dir_.path() / "memory.md", std::ios::binary);
  // The final newline shows that the reply is stored untrimmed.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# Corvane Memory\n");
  const auto rows = contents();
  // Three rows for each turn, message, reply and "worked for", plus the compaction notice, which
  // comes after the first message because that is recorded before the file is looked at.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], "hello");
  EXPECT_EQ(rows[1], "memory.md compacted (was 51201 bytes)");
  EXPECT_EQ(rows[2], "hi");
  EXPECT_EQ(rows[5], "again");
}

}  // namespace
}  // namespace corvane::agent
