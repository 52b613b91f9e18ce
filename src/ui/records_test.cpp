// The part records of the UI state: their JSON in both directions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "ui/bash_panel.h"
#include "ui/bg_state.h"
#include "ui/chat_state.h"
#include "ui/session_info.h"
#include "ui/stats_state.h"
#include "ui/sub_agent_run.h"
#include "ui/test_zone.h"
#include "ui/todo_state.h"
#include "ui/view_state.h"
#include "util/json/field_table.h"

namespace corvane::ui {
namespace {

namespace json = util::json;

// A failure comes back inside the Result, where outcome() and the tests can look at its message.
template <class T>
json::Result<T> read(std::string_view text) {
  return json::read_text(text, [](json::Reader& r) { return json::read<T>(r); });
}

// "ok" or the reader's message without its position.
template <class T>
std::string outcome(std::string_view text) {
  // Success is flattened to "ok", so accepted and refused texts fit into one table.
  auto r = read<T>(text);
  return r ? "ok" : r.error().message;
}

// For records whose writing cannot fail on their content. WelcomeState goes through
// json::to_checked_text() instead, since its path may be refused.
template <class T>
std::string write(const T& record) {
  return json::to_text(record, json::Layout::Compact);
}

// Whole texts are compared, which fixes key order and the form of empty values along with the
// values themselves. The records are built by position, so inserting or reordering a member shifts
// the arguments here, even where the code still compiles.
TEST(UiRecords, EveryKeyIsWritten) {
  EXPECT_EQ(write(ChatState{}), R"({"messages":[],"auto_scroll":false,"scroll_offset":0})");
  EXPECT_EQ(write(TodoState{}), R"({"visible":false,"items":[]})");
  EXPECT_EQ(write(TodoItem{7, "ship", true, storage::TodoStatus::Completed, false}),
            R"({"id":7,"text":"ship","completed":true,"status":"completed","selected":false})");
  EXPECT_EQ(write(InputState{}), R"({"buffer":"","cursor_pos":0,"in_command_mode":false,"wrapped_lines":0})");
  // A double keeps its fraction when it is whole, 0.0 and not 0, which tells total_cost apart from
  // the integer counters.
  EXPECT_EQ(write(SessionState{}),
            R"({"total_input_tokens":0,"total_output_tokens":0,"total_api_calls":0,"total_cost":0.0,"lanes":[],)"
            R"("model":"","provider_name":"","model_alias":""})");
  EXPECT_EQ(write(LaneStat{"orchestrator", 1, 2, 3, "fast", 0.25}),
            R"({"lane":"orchestrator","input_tokens":1,"output_tokens":2,"api_calls":3,"model":"fast","cost":0.25})");
  EXPECT_EQ(write(ContextState{10, 200000, true, 0.8}),
            R"({"current_usage":10,"window_size":200000,"compaction_enabled":true,"compaction_threshold":0.8})");
  // These are the values of a default-constructed object. Reading "{}" gives different ones, as
  // MissingKeys shows, so the two sets of defaults must not be mixed up.
  EXPECT_EQ(write(UiPreferences{}), R"({"theme":"","font_size":0,"show_timestamps":false,"wrap_lines":false})");
  EXPECT_EQ(write(BgState{}), R"({"running_count":0,"recent_summaries":[]})");
  // An unset optional is written as null; its key is not left out.
  EXPECT_EQ(write(BgSummary{3, "npm run dev", std::nullopt, "running", std::nullopt}),
            R"({"id":3,"command":"npm run dev","label":null,"status":"running","exit_code":null})");
  // The alternative held is named by "kind", and its own fields follow in the same object. Idle
  // has none, so "kind" stands alone.
  EXPECT_EQ(write(BashPanelState{}), R"({"kind":"idle"})");
  EXPECT_EQ(write(BashPanelState{BashPanelState::Finished{"make", -1, 12, {"a", "b"}}}),
            R"({"kind":"finished","command":"make","exit_code":-1,"duration_secs":12,"tail":["a","b"]})");
  EXPECT_EQ(write(SubAgentRun{"scout", true, PauseState::Pausing}),
            R"({"role":"scout","pausable":true,"pause":"pausing"})");
  // 1740816900 is 08:15:00 UTC on 2025-03-01. The offset of 7200 seconds moves the clock to
  // 10:15:00 and is written as +02:00. It is given outright here, so this case does not depend on
  // the zone of the machine.
  EXPECT_EQ(write(ConversationState{"6f1c9a52-3b7e-4d21-8f0a-2c4b6d8e0f13", "n", "m", 4,
                                    LocalTime{util::Timestamp(1740816900, 0), 7200}}),
            R"({"id":"6f1c9a52-3b7e-4d21-8f0a-2c4b6d8e0f13","name":"n","model":"m","message_count":4,)"
            R"("updated_at":"2025-03-01T10:15:00+02:00"})");

  WelcomeState welcome;
  welcome.cwd = "/home/u/proj";
  EXPECT_EQ(json::to_checked_text(welcome, json::Layout::Compact).value(),
            R"({"provider_name":"","model":"","max_tokens":0,"builtin_tools_count":0,"mcp_tools_count":0,)"
            R"("skills_count":0,"searxng_enabled":false,"searxng_url":null,"cost_tracking_enabled":false,)"
            R"("compaction_enabled":false,"compaction_threshold":0.0,"compaction_keep_recent":0,)"
            R"("conversation_persistence_enabled":false,"cwd":"/home/u/proj","corvane_version":""})");
}

TEST(UiRecords, WelcomeWithNonUtf8PathDoesNotWrite) {
  WelcomeState welcome;
  // The byte 0xff does not occur in valid UTF-8. The write is refused as a whole, with no
  // replacement character put in its place.
  welcome.cwd = std::string("/tmp/\xff");
  auto written = json::to_checked_text(welcome, json::Layout::Compact);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
}

TEST(UiRecords, NonFiniteCostIsNullAndDoesNotReadBack) {
  SessionState stats;
  // JSON has no form for NaN or infinity, so both come out as null without failing the write. A
  // double field does not accept null when read, which makes such a record one-way.
  stats.total_cost = std::numeric_limits<double>::quiet_NaN();
  stats.lanes = {LaneStat{"orchestrator", 0, 0, 0, "", std::numeric_limits<double>::infinity()}};
  const std::string text = write(stats);
  EXPECT_NE(text.find(R"("total_cost":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("cost":null)"), std::string::npos);
  EXPECT_EQ(outcome<SessionState>(text), "invalid type: null, expected f64");
}

TEST(UiRecords, MissingKeys) {
  // With no keys at all, the preferences come from read_defaults() and not from the member
  // initialisers.
  EXPECT_EQ(read<UiPreferences>("{}").value(), UiPreferences::read_defaults());
  // The three keys left out give font_size 12, show_timestamps false and wrap_lines true.
  EXPECT_EQ(read<UiPreferences>(R"({"theme":"light"})").value(), (UiPreferences{"light", 12, false, true}));
  // A key that is present counts even when its value is 0, false or empty, so a written default
  // object comes back unchanged instead of turning into the read defaults.
  EXPECT_EQ(read<UiPreferences>(write(UiPreferences{})).value(), UiPreferences{});
  // Records can also be read from arrays by position. Here every element may be missing, so even
  // an empty array is accepted.
  EXPECT_EQ(read<UiPreferences>("[]").value(), UiPreferences::read_defaults());

  EXPECT_EQ(read<InputState>(R"({"buffer":"/he"})").value(), (InputState{"/he", 0, false, 0}));
  EXPECT_EQ(read<TodoItem>(R"({"id":1,"text":"t","completed":false,"status":"in_progress"})").value(),
            (TodoItem{1, "t", false, storage::TodoStatus::InProgress, false}));
  // The integer 2 is accepted for the double cost, and the absent model becomes an empty string.
  EXPECT_EQ(read<LaneStat>(R"({"lane":"l","input_tokens":1,"output_tokens":2,"api_calls":3,"cost":2})").value(),
            (LaneStat{"l", 1, 2, 3, "", 2.0}));
  EXPECT_EQ(read<SessionState>(
                R"({"total_input_tokens":1,"total_output_tokens":2,"total_api_calls":3,"total_cost":0.5,"model":"m"})")
                .value(),
            (SessionState{1, 2, 3, 0.5, {}, "m", "", ""}));
  // A missing threshold reads as 0.8, while a missing compaction_enabled reads as false.
  EXPECT_EQ(read<ContextState>(R"({"current_usage":1,"window_size":2})").value(), (ContextState{1, 2, false, 0.8}));
  EXPECT_EQ(read<BgSummary>(R"({"id":1,"command":"c","status":"exited"})").value(),
            (BgSummary{1, "c", std::nullopt, "exited", std::nullopt}));

  // Leaves out searxng_url and corvane_version, the two keys that may be absent: one reads as
  // unset, the other as an empty string. The threshold is given as the integer 1 to show that it
  // widens to 1.0.
  auto welcome = read<WelcomeState>(
      R"({"provider_name":"p","model":"m","max_tokens":1,"builtin_tools_count":2,"mcp_tools_count":3,)"
      R"("skills_count":4,"searxng_enabled":false,"cost_tracking_enabled":true,"compaction_enabled":true,)"
      R"("compaction_threshold":1,"compaction_keep_recent":5,"conversation_persistence_enabled":true,"cwd":"/w"})");
  ASSERT_TRUE(welcome) << welcome.error().to_string();
  EXPECT_EQ(welcome->searxng_url, std::nullopt);
  EXPECT_EQ(welcome->corvane_version, "");
  EXPECT_EQ(welcome->compaction_threshold, 1.0);
  EXPECT_EQ(welcome->cwd, "/w");
}

// Fixes the exact wording of refusals, with a few accepted texts beside them to mark where the
// limit runs.
TEST(UiRecords, RefusedValues) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {outcome<InputState>("{}"), "missing field `buffer`"},
      {outcome<TodoItem>(R"({"id":1,"text":"t","completed":false})"), "missing field `status`"},
      {outcome<TodoItem>(R"({"id":1,"text":"t","completed":false,"status":"done"})"),
       "unknown variant `done`, expected one of `pending`, `in_progress`, `completed`, `cancelled`"},
      {outcome<SessionState>(R"({"total_input_tokens":1,"total_output_tokens":2,"total_api_calls":3,"total_cost":0})"),
       "missing field `model`"},
      {outcome<ContextState>(R"({"current_usage":1})"), "missing field `window_size`"},
      {outcome<ChatState>(R"({"messages":[],"scroll_offset":0})"), "missing field `auto_scroll`"},
      {outcome<WelcomeState>(R"({"provider_name":"p"})"), "missing field `model`"},
      {outcome<UiPreferences>(R"({"font_size":300})"), "invalid value: integer `300`, expected u8"},
      {outcome<BgSummary>(R"({"id":-1,"command":"c","status":"running"})"),
       "invalid value: integer `-1`, expected u32"},
      {outcome<BgSummary>(R"({"id":4294967296,"command":"c","status":"running"})"),
       "invalid value: integer `4294967296`, expected u32"},
      {outcome<InputState>(R"({"buffer":"x","cursor_pos":1.5})"), "invalid type: floating point `1.5`, expected u64"},
      {outcome<InputState>(R"({"buffer":null})"), "invalid type: null, expected a string"},
      {outcome<TodoState>(R"({"visible":true,"items":null})"), "invalid type: null, expected a sequence"},
      {outcome<InputState>(R"({"buffer":"x","buffer":"y"})"), "duplicate field `buffer`"},
      {outcome<BgSummary>(R"([1,"c",null,"running"])"), "invalid length 4, expected struct BgSummary with 5 elements"},
      {outcome<BgSummary>(R"([1,"c",null,"exited",3])"), "ok"},
      {outcome<ChatState>("[[]]"), "invalid length 1, expected struct ChatState with 3 elements"},
      {outcome<TodoState>("[true]"), "invalid length 1, expected struct TodoState with 2 elements"},
      {outcome<TodoItem>("[1]"), "invalid length 1, expected struct TodoItem with 5 elements"},
      {outcome<TodoItem>(R"([1,"t",true,"completed"])"), "ok"},
      {outcome<InputState>("[]"), "invalid length 0, expected struct InputState with 4 elements"},
      {outcome<SessionState>("[1,2,3,0.5,[]]"), "invalid length 5, expected struct SessionState with 8 elements"},
      {outcome<LaneStat>(R"(["l",1,2,3,"m"])"), "invalid length 5, expected struct LaneStat with 6 elements"},
      {outcome<ContextState>("[1]"), "invalid length 1, expected struct ContextState with 4 elements"},
      {outcome<ConversationState>(R"(["id","n","m",1])"),
       "invalid length 4, expected struct ConversationState with 5 elements"},
      {outcome<WelcomeState>(R"(["p","m",1,2,3,4,false])"),
       "invalid length 7, expected struct WelcomeState with 15 elements"},
      {outcome<BgState>("[0]"), "invalid length 1, expected struct BgState with 2 elements"},
      {outcome<SubAgentRun>(R"(["r",true])"), "invalid length 2, expected struct SubAgentRun with 3 elements"},
      {outcome<SubAgentRun>(R"({"role":"r","pausable":true,"pause":"Paused"})"),
       "unknown variant `Paused`, expected one of `running`, `pausing`, `paused`"},
      {outcome<PauseState>(R"({"paused":null})"), "ok"},
      {outcome<BashPanelVisibility>(R"("auto")"),
       "unknown variant `auto`, expected one of `Auto`, `OpenedByUser`, `ClosedByUser`"},
      {outcome<BashPanelVisibility>(R"("OpenedByUser")"), "ok"},
      {outcome<BashPanelVisibility>("1"), "expected value"},
  };
  // EXPECT_EQ goes on after a mismatch, so one wrong message does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(UiRecords, BashPanelReading) {
  // POSIX zone strings count westward, so "XYZ-2" lies two hours east of UTC: 08:15:00Z in the
  // cases is written back as 10:15:00+02:00.
  test::ScopedZone zone("XYZ-2");
  struct Case {
    std::string_view text;
    std::string want;  // the panel written back, or the error
  };
  // "kind" may come after other keys, so fields met before it must be kept until the alternative
  // is known. It may also be an index: 0 reads as idle and 1 as running. Keys that the alternative
  // does not have are ignored, as with idle and its "command". In an array the first element is
  // the kind and is not counted, so ["finished","make",2,3] is reported as length 3 where 4 are
  // needed.
  const Case cases[] = {
      {R"({"kind":"idle","command":"ls","tail":[]})", R"({"kind":"idle"})"},
      {R"({"command":"ls","kind":"running","pid":41,"started_at":"2025-03-01T08:15:00Z","tail":[]})",
       R"({"kind":"running","command":"ls","pid":41,"started_at":"2025-03-01T10:15:00+02:00","tail":[]})"},
      {R"({"kind":1,"command":"ls","pid":41,"started_at":"2025-03-01T08:15:00.000000009Z","tail":["x"]})",
       R"({"kind":"running","command":"ls","pid":41,"started_at":"2025-03-01T10:15:00.000000009+02:00","tail":["x"]})"},
      {R"(["finished","make",2,3,["e"]])",
       R"({"kind":"finished","command":"make","exit_code":2,"duration_secs":3,"tail":["e"]})"},
      {R"([0])", R"({"kind":"idle"})"},
      {R"({"command":"ls","kind":"running","started_at":"2025-03-01T08:15:00Z","tail":[]})", "missing field `pid`"},
      {R"({"kind":"running","command":"ls"})", "missing field `pid`"},
      {R"({"kind":"stopped"})", "unknown variant `stopped`, expected one of `idle`, `running`, `finished`"},
      {R"({"kind":"Idle"})", "unknown variant `Idle`, expected one of `idle`, `running`, `finished`"},
      {R"({"command":"ls"})", "missing field `kind`"},
      {R"({"kind":"idle","kind":"idle"})", "duplicate field `kind`"},
      {"[]", "missing field `kind`"},
      {R"(["finished","make",2,3])",
       "invalid length 3, expected struct variant BashPanelState::Finished with 4 elements"},
      {R"({"kind":"running","command":"ls","pid":4294967296,"started_at":"2025-03-01T08:15:00Z","tail":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"("idle")", R"(invalid type: string "idle", expected internally tagged enum BashPanelState)"},
  };
  for (const auto& c : cases) {
    // Adds the input to a failure report, which would otherwise show just the two results.
    SCOPED_TRACE(c.text);
    auto panel = read<BashPanelState>(c.text);
    // Writing the panel back checks the parse and the normal form at once: key order, named kind
    // and local time.
    EXPECT_EQ(panel ? write(*panel) : panel.error().message, c.want);
  }
}

TEST(UiRecords, RoundTripKeepsEveryField) {
  // An offset with minutes, +05:45, together with the non-zero nanoseconds below, would expose
  // code that keeps whole hours or whole seconds only.
  test::ScopedZone zone("XYZ-5:45");
  const LocalTime at = LocalTime::of(util::Timestamp(1740816900, 123456789));

  const ConversationState conversation{"6f1c9a52-3b7e-4d21-8f0a-2c4b6d8e0f13", "title", "m", 9, at};
  EXPECT_EQ(read<ConversationState>(write(conversation)).value(), conversation);

  const BashPanelState running{BashPanelState::Running{"sleep 1", 77, at, {"line"}}};
  EXPECT_EQ(read<BashPanelState>(write(running)).value(), running);

  // 0.1 + 0.2 is 0.30000000000000004 as a double, not 0.3, so equality holds only if the writer
  // gives enough digits to restore the exact value.
  const SessionState stats{1, 2, 3, 0.1 + 0.2, {LaneStat{"orchestrator", 1, 2, 3, "fast", 1e-7}}, "m", "p", "a"};
  EXPECT_EQ(read<SessionState>(write(stats)).value(), stats);

  WelcomeState welcome{"p", "m", 1, 2, 3, 4, true, "http://s", true, true, 0.75, 6, true, "/w", "0.30.0"};
  EXPECT_EQ(read<WelcomeState>(json::to_checked_text(welcome, json::Layout::Compact).value()).value(), welcome);

  // selected is true because a missing key reads as false; with false here, a lost field would go
  // unnoticed.
  const TodoState todo{true, {TodoItem{1, "a", false, storage::TodoStatus::Cancelled, true}}};
  EXPECT_EQ(read<TodoState>(write(todo)).value(), todo);

  const BgState bg{2, {BgSummary{1, "c", "label", "exited", 137}}};
  EXPECT_EQ(read<BgState>(write(bg)).value(), bg);

  const InputState input{"/load 1", 3, true, 2};
  EXPECT_EQ(read<InputState>(write(input)).value(), input);

  const SubAgentRun run{"scout", false, PauseState::Paused};
  EXPECT_EQ(read<SubAgentRun>(write(run)).value(), run);
}

TEST(UiRecords, BgStateFromTheRegistryList) {
  std::vector<ui::BgListEntry> list;
  // Seven entries, more than the summary list takes. Ids 3 and 6 are marked as exited, and each
  // entry carries its id as exit code, the running ones too.
  for (std::uint32_t id = 1; id <= 7; ++id) {
    list.push_back({id, "cmd" + std::to_string(id), id == 2 ? std::optional<std::string>("web") : std::nullopt,
                    id % 3 == 0, static_cast<std::int32_t>(id)});
  }
  // The running count is handed in beside the list. It agrees with the entries, as 1, 2, 4, 5 and
  // 7 are running.
  const BgState bg = BgState::of(list, 5);
  EXPECT_EQ(bg.running_count, 5u);
  ASSERT_EQ(bg.recent_summaries.size(), 5u);
  // The list gives this entry the exit code 2, but the summary drops it because the command is
  // still running.
  EXPECT_EQ(bg.recent_summaries[1], (BgSummary{2, "cmd2", "web", "running", std::nullopt}));
  EXPECT_EQ(bg.recent_summaries[2], (BgSummary{3, "cmd3", std::nullopt, "exited", 3}));
  // The first five entries are kept in list order, so the last summary is id 5, and 6 and 7 are
  // left out.
  EXPECT_EQ(bg.recent_summaries[4].id, 5u);
  EXPECT_TRUE(BgState::of({}, 0).recent_summaries.empty());
}

}  // namespace
}  // namespace corvane::ui
