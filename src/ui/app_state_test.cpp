/*
 * Pins the JSON form of a session snapshot byte for byte and checks what survives reading it back.
 * States are written through one helper and read along two routes, from text and from a parsed
 * value tree, and the refusal table demands the same message from both. Two golden texts carry
 * most of the weight, one for the default state and one for a state with its records filled in, so
 * a renamed key, a moved field or another number format shows up there. The other tests cover
 * missing keys, the derived key, the array form, values that do not survive a round trip, and the
 * independence of copies.
 */
#include "ui/app_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/test_zone.h"
#include "util/json/tree_writer.h"

namespace corvane::ui {
namespace {

namespace json = util::json;

// The pieces join into one line with no whitespace between tokens. Floating-point zeros appear as
// `0.0` and integer zeros as `0`, absent records are null, and an idle shell panel has nothing but
// its kind. `selection` shows no `subagent_models` here, although the filled state below writes
// that key.
constexpr std::string_view kDefaultJson =
    R"({"chat":{"messages":[],"auto_scroll":false,"scroll_offset":0},"todo":{"visible":false,"items":[]},)"
    R"("input":{"buffer":"","cursor_pos":0,"in_command_mode":false,"wrapped_lines":0},)"
    R"("stats":{"total_input_tokens":0,"total_output_tokens":0,"total_api_calls":0,"total_cost":0.0,"lanes":[],)"
    R"("model":"","provider_name":"","model_alias":""},)"
    R"("context":{"current_usage":0,"window_size":0,"compaction_enabled":false,"compaction_threshold":0.0},)"
    R"("conversation":null,"history_epoch":0,)"
    R"("preferences":{"theme":"","font_size":0,"show_timestamps":false,"wrap_lines":false},)"
    R"("is_running":false,"command_running":false,"stop_pending":false,"is_loading":false,"welcome":null,)"
    R"("is_final":false,"status_message":null,"exit_requested":false,"pending_input_count":0,)"
    R"("bg":{"running_count":0,"recent_summaries":[]},"bash_panel":{"kind":"idle"},"bash_panel_visibility":"Auto",)"
    R"("catalog":[],"selection":{"profile":"","agent":""},"profile_pinned":false,"settings_available":true,)"
    R"("visible_tabs":[],"sub_agent":null,"supports_vision":false,"upload_limits":{"max_file_mb":50,"max_files":10}})";

// The check is an `EXPECT` because an `ASSERT` returns without a value and cannot be used in a
// function that returns a string. After a failure the empty text makes the caller's own comparison
// fail too.
std::string write(const AppState& state) {
  auto text = write_app_state(state);
  EXPECT_TRUE(text) << text.error().full();
  return text ? *text : "";
}

// Read from text, as a snapshot that arrives in a message would be read
// from its parsed value tree.
json::Result<AppState> read_text(std::string_view text) {
  return json::read_text(text, [](json::Reader& r) { return json::read<AppState>(r); });
}
json::Result<AppState> read_tree(std::string_view text) {
  // A text that does not parse returns here with the parser's error, before any field is looked
  // at.
  auto value = TRY(json::parse_value(text));
  json::ValueReader reader(value);
  return json::read<AppState>(reader);
}

// Folds success and refusal into one string, so a table row can state either outcome and be
// checked with one comparison.
std::string outcome(const json::Result<AppState>& r) { return r ? "ok" : r.error().message; }

TEST(UiAppState, DefaultStateGolden) {
  const std::string text = write(AppState{});
  EXPECT_EQ(text, kDefaultJson);
  // The order check needs a document that keeps keys as they came in the text. One sorted by name
  // would begin with `bash_panel` instead of `chat`.
  auto document = json::parse_document(text).value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  // There are 28 keys for 28 members, but not one to one: `profile_pinned` gives two keys, its own
  // and the negated `settings_available`, and `turn_started_at` gives none.
  EXPECT_EQ(keys, (std::vector<std::string>{"chat",
                                            "todo",
                                            "input",
                                            "stats",
                                            "context",
                                            "conversation",
                                            "history_epoch",
                                            "preferences",
                                            "is_running",
                                            "command_running",
                                            "stop_pending",
                                            "is_loading",
                                            "welcome",
                                            "is_final",
                                            "status_message",
                                            "exit_requested",
                                            "pending_input_count",
                                            "bg",
                                            "bash_panel",
                                            "bash_panel_visibility",
                                            "catalog",
                                            "selection",
                                            "profile_pinned",
                                            "settings_available",
                                            "visible_tabs",
                                            "sub_agent",
                                            "supports_vision",
                                            "upload_limits"}));
}

TEST(UiAppState, MissingKeysComeFromTheDefault) {
  // The second text checks that skipping an unknown key consumes its whole value, nested array and
  // object included, and that an unknown key may be null.
  for (std::string_view text : {std::string_view("{}"), std::string_view(R"({"unknown":[1,{"a":2}],"x":null})")}) {
    SCOPED_TRACE(text);
    auto state = read_text(text);
    ASSERT_TRUE(state) << state.error().to_string();
    // The comparison covers all members, so it also shows that `turn_started_at` stays unset after
    // a read.
    EXPECT_EQ(*state, AppState{});
    EXPECT_EQ(write(*state), kDefaultJson);
  }
  // A present record reads by its own defaults; a missing one is the zero record.
  auto state = read_text(R"({"preferences":{},"context":{"current_usage":1,"window_size":2}})").value();
  // Comparing with `read_defaults()` keeps this line right if a default changes, while the golden
  // text above fixes the zero record used for a missing key.
  EXPECT_EQ(state.preferences, UiPreferences::read_defaults());
  EXPECT_EQ(state.context.compaction_threshold, 0.8);
  EXPECT_EQ(read_text("{}").value().context.compaction_threshold, 0.0);
}

TEST(UiAppState, SettingsAvailableIsDerivedNotRead) {
  // The input says the settings are unavailable although the profile is not pinned. The given
  // value is ignored, and the written one is true.
  auto unpinned = read_text(R"({"settings_available":false,"profile_pinned":false})").value();
  EXPECT_FALSE(unpinned.profile_pinned);
  // The searched text holds both keys with the comma between them, so it checks that they are
  // neighbours as well as their values.
  EXPECT_NE(write(unpinned).find(R"("profile_pinned":false,"settings_available":true)"), std::string::npos);
  auto pinned = read_text(R"({"settings_available":true,"profile_pinned":true})").value();
  EXPECT_TRUE(pinned.profile_pinned);
  EXPECT_NE(write(pinned).find(R"("profile_pinned":true,"settings_available":false)"), std::string::npos);
}

TEST(UiAppState, Refusals) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Messages are compared whole, not by a fragment, so their wording is part of what is tested. In
  // the first case the second `chat` is an empty object that would also lack its required keys,
  // but the repeated key is reported first: it is refused before its value is read.
  const Case cases[] = {
      {R"({"chat":{"messages":[],"auto_scroll":false,"scroll_offset":0},"chat":{}})", "duplicate field `chat`"},
      {R"({"chat":{"messages":[],"scroll_offset":0}})", "missing field `auto_scroll`"},
      {R"({"upload_limits":{"max_file_mb":5,"max_files":1,"extra":1}})",
       "unknown field `extra`, expected `max_file_mb` or `max_files`"},
      {R"({"extra":1,"upload_limits":{"max_file_mb":5,"max_files":1}})", "ok"},
      {R"({"history_epoch":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"pending_input_count":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"visible_tabs":["chat",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"is_running":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"status_message":null,"welcome":null,"conversation":null,"sub_agent":null})", "ok"},
      {R"({"bash_panel_visibility":"auto"})",
       "unknown variant `auto`, expected one of `Auto`, `OpenedByUser`, `ClosedByUser`"},
      {R"({"chat":{"messages":[{"role":"agent","content":"x"}],"auto_scroll":true,"scroll_offset":0}})",
       "missing field `timestamp`"},
      {R"({"stats":{"total_input_tokens":0,"total_output_tokens":0,"total_api_calls":0,"total_cost":null,"model":""}})",
       "invalid type: null, expected f64"},
      {R"({"catalog":[{"name":"p"}]})", "missing field `origin`"},
      {R"("state")", R"(invalid type: string "state", expected struct AppState)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both routes have to word a refusal identically, down to how a number is shown: `-1` is
    // reported as an integer and `1.5` as a floating point, whether it came from characters or
    // from a tree.
    EXPECT_EQ(outcome(read_text(c.text)), c.want);
    EXPECT_EQ(outcome(read_tree(c.text)), c.want);
  }
}

TEST(UiAppState, ArrayFormInFieldOrder) {
  // 27 values, the fields in declared order.
  const std::string values =
      R"([{"messages":[],"auto_scroll":true,"scroll_offset":3},{"visible":true,"items":[]},{"buffer":"b"},)"
      R"({"total_input_tokens":1,"total_output_tokens":2,"total_api_calls":3,"total_cost":4,"model":"m"},)"
      R"({"current_usage":5,"window_size":6},null,9007199254740991,{},true,true,true,true,null,true,"s",true,7,)"
      R"({"running_count":0,"recent_summaries":[]},{"kind":"idle"},"ClosedByUser",[],{"profile":"p","agent":"a"},)"
      R"(true,["chat"],null,true,{"max_file_mb":5,"max_files":1}])";
  // `settings_available` and the turn start have no slot in the array. The value after
  // `profile_pinned` is therefore `["chat"]` for `visible_tabs`, and a slot too many or too few
  // would shift everything behind it.
  auto state = read_tree(values);
  ASSERT_TRUE(state) << state.error().to_string();
  // The checked fields are spread from the first slot to the last, so a shift anywhere in the
  // array puts at least one of them wrong. `upload_limits` in slot 27 shows that the end was
  // reached.
  EXPECT_TRUE(state->chat.auto_scroll);
  EXPECT_EQ(state->history_epoch, 9007199254740991u);
  EXPECT_EQ(state->status_message, "s");
  EXPECT_EQ(state->pending_input_count, 7u);
  EXPECT_EQ(state->bash_panel_visibility, BashPanelVisibility::ClosedByUser);
  EXPECT_EQ(state->selection.profile, "p");
  EXPECT_EQ(state->visible_tabs, std::vector<std::string>{"chat"});
  EXPECT_TRUE(state->supports_vision);
  EXPECT_EQ(state->upload_limits.max_files, 1u);

  // A shorter array leaves the rest at the default; a 28th value is refused.
  auto short_form = read_tree(R"([{"messages":[],"auto_scroll":true,"scroll_offset":3}])");
  ASSERT_TRUE(short_form);
  EXPECT_EQ(short_form->upload_limits, config::UploadsConfig{});
  // Cuts off the closing bracket and appends one more value, which turns the 27 values into 28.
  const std::string too_long = values.substr(0, values.size() - 1) + ",true]";
  EXPECT_FALSE(read_tree(too_long));
  EXPECT_FALSE(read_text(too_long));
}

// A state holding every kind of row and every record.
AppState full_state() {
  // Takes seconds and nanoseconds since the epoch and attaches an offset of 3600 seconds.
  // 1740816900 is 08:15:00 UTC on 2025-03-01, so it is written as `09:15:00+01:00`. The times are
  // constants, so two calls of `full_state` build equal states and the golden text stays valid.
  const auto at = [](std::int64_t s, std::uint32_t ns) { return LocalTime{util::Timestamp(s, ns), 3600}; };
  const auto id = util::Uuid::parse("0b7c2a56-4d1e-4f7a-9c3b-1a2b3c4d5e6f").value();
  AppState s;

  ChatMessage user;
  user.content = "look at this";
  user.attachments = {{id, id, "a.png", "image/png", 2048, storage::AttachmentKind::Image}};
  user.timestamp = at(1740816900, 0);
  ChatMessage agent;
  agent.role = MessageRole::Agent;
  agent.content = "Sure.";
  // Half a second is written as `.500`, while the rows on whole seconds carry no fraction at all.
  agent.timestamp = at(1740816901, 500'000'000);
  // The signature `sig` does not appear in the JSON. It is set here so that the round trip has
  // something to lose.
  agent.thinking = {storage::ThinkingBlock::thinking("reason", "sig")};
  agent.response_id = 1;
  // The row's visible text is made from the arguments: `purpose` becomes the line `💭 look`, and
  // the remaining argument shows as `bash(command=ls)`. The raw arguments are still written in
  // full under `tool_args`.
  ChatMessage call = ChatMessage::tool_call("bash", R"({"command":"ls","purpose":"look"})", "c1");
  call.timestamp = at(1740816902, 0);
  call.response_id = 1;
  // The output is summed up for display: exit code 0 and the line `a` become `✅ Exit 0 | a`. The
  // full text stays in `tool_result`.
  ChatMessage result = ChatMessage::tool_result_row("bash", R"({"command":"ls"})", "STDOUT:\na\nExit code: 0", "c1");
  result.timestamp = at(1740816903, 0);
  ChatMessage notice = ChatMessage::error("❌ boom");
  notice.timestamp = at(1740816904, 0);
  ChatMessage summary;
  summary.role = MessageRole::Summary;
  summary.content = "so far";
  summary.timestamp = at(1740816905, 0);
  summary.compacted = false;
  // The list holds process ids. It is written as `"proc_ids":[4]` inside a source of kind
  // `background`.
  ChatMessage bg = ChatMessage::user_from_background("[bg output]", {4});
  bg.timestamp = at(1740816906, 0);
  bg.compacted = true;
  // Starts as a copy of the agent row, so the text and the half-second timestamp appear twice in
  // the golden text. Thinking and response id are removed, which shows that both keys are left out
  // when there is nothing to write.
  ChatMessage sub = agent;
  sub.source = storage::MessageSource::sub_agent("scout");
  sub.thinking.clear();
  sub.response_id.reset();
  // The rows' positions matter to the tests below, which edit rows 0, 1 and 2 by index. New rows
  // belong at the end.
  s.chat = {{user, agent, call, result, notice, summary, bg, sub}, true, 2};

  s.todo = {true, {TodoItem{1, "write tests", false, storage::TodoStatus::InProgress, false}}};
  s.input = {"/he", 3, true, 1};
  s.stats = {10, 20, 2, 0.5, {LaneStat{"orchestrator", 10, 20, 2, "fast", 0.5}}, "model-x", "prov", "fast"};
  s.context = {1000, 200000, true, 0.75};
  s.conversation = ConversationState{"6f1c9a52-3b7e-4d21-8f0a-2c4b6d8e0f13", "Title", "model-x", 8, at(1740816906, 0)};
  s.history_epoch = 4242;
  s.preferences = {"dark", 14, true, true};
  s.is_running = true;
  // The values are matched to members by position. Neighbouring counts differ (12, 3, 2), so two
  // swapped numbers would show in the golden text.
  s.welcome = WelcomeState{"prov", "model-x", 8192, 12, 3,    2,           true,    "http://search",
                           false,  true,      0.8,  4,  true, "/home/u/p", "0.30.0"};
  s.status_message = "Retrying";
  s.pending_input_count = 1;
  s.bg = {1, {BgSummary{4, "npm run dev", "web", "running", std::nullopt}}};
  s.bash_panel = {BashPanelState::Running{"ls", 99, at(1740816902, 0), {"a"}}};
  s.bash_panel_visibility = BashPanelVisibility::OpenedByUser;
  s.catalog = {config::ProfileInfo{"work",
                                   "global",
                                   false,
                                   {config::AgentInfo{"main", "fast", {config::SubagentInfo{"scout", "fast", true}}}},
                                   config::TabColor::Blue,
                                   std::nullopt}};
  // The override names `slow` while the catalog lists `fast` for the same sub-agent, so the two
  // cannot be mistaken for each other in the output.
  s.selection = {"work", "main", {{"scout", "slow"}}};
  s.visible_tabs = {"chat", "files"};
  s.sub_agent = SubAgentRun{"scout", true, PauseState::Running};
  s.supports_vision = true;
  s.upload_limits = {20, 5};
  // `turn_started_at` is left unset on purpose: it is not written, so a state that had it could
  // not equal its read-back copy.
  return s;
}

TEST(UiAppState, EveryKindOfRowGolden) {
  // In a POSIX zone string the sign is reversed: `XYZ-1` lies one hour east of UTC, matching the
  // 3600 seconds used in `full_state`. It has to be in force before the text is read back, or the
  // restored times would not compare equal.
  test::ScopedZone zone("XYZ-1");
  const AppState state = full_state();
  const std::string want =
      R"({"chat":{"messages":[)"
      R"({"role":"user","content":"look at this","attachments":[{"id":"0b7c2a56-4d1e-4f7a-9c3b-1a2b3c4d5e6f",)"
      R"("convo":"0b7c2a56-4d1e-4f7a-9c3b-1a2b3c4d5e6f","name":"a.png","mime":"image/png","size":2048,"kind":"image"}],)"
      R"("timestamp":"2025-03-01T09:15:00+01:00","compacted":false},)"
      R"({"role":"agent","content":"Sure.","timestamp":"2025-03-01T09:15:01.500+01:00","compacted":false,)"
      R"("thinking":[{"text":"reason"}],"response_id":1},)"
      R"js({"role":"toolcall","content":"💭 look\n🔧 bash(command=ls)","timestamp":"2025-03-01T09:15:02+01:00",)js"
      R"("tool_name":"bash","tool_args":"{\"command\":\"ls\",\"purpose\":\"look\"}","call_id":"c1",)"
      R"("compacted":false,"response_id":1},)"
      R"({"role":"toolresult","content":"✅ Exit 0 | a","timestamp":"2025-03-01T09:15:03+01:00","tool_name":"bash",)"
      R"("tool_args":"{\"command\":\"ls\"}","tool_result":"STDOUT:\na\nExit code: 0","call_id":"c1","compacted":false},)"
      R"({"role":"system","content":"❌ boom","timestamp":"2025-03-01T09:15:04+01:00","compacted":false},)"
      R"({"role":"summary","content":"so far","timestamp":"2025-03-01T09:15:05+01:00","compacted":false},)"
      R"({"role":"user","content":"[bg output]","timestamp":"2025-03-01T09:15:06+01:00","compacted":true,)"
      R"("source":{"kind":"background","proc_ids":[4]}},)"
      R"({"role":"agent","content":"Sure.","timestamp":"2025-03-01T09:15:01.500+01:00","compacted":false,)"
      R"("source":{"kind":"sub_agent","role":"scout"}}],"auto_scroll":true,"scroll_offset":2},)"
      R"("todo":{"visible":true,"items":[{"id":1,"text":"write tests","completed":false,"status":"in_progress",)"
      R"("selected":false}]},"input":{"buffer":"/he","cursor_pos":3,"in_command_mode":true,"wrapped_lines":1},)"
      R"("stats":{"total_input_tokens":10,"total_output_tokens":20,"total_api_calls":2,"total_cost":0.5,)"
      R"("lanes":[{"lane":"orchestrator","input_tokens":10,"output_tokens":20,"api_calls":2,"model":"fast",)"
      R"("cost":0.5}],"model":"model-x","provider_name":"prov","model_alias":"fast"},)"
      R"("context":{"current_usage":1000,"window_size":200000,"compaction_enabled":true,"compaction_threshold":0.75},)"
      R"("conversation":{"id":"6f1c9a52-3b7e-4d21-8f0a-2c4b6d8e0f13","name":"Title","model":"model-x",)"
      R"("message_count":8,"updated_at":"2025-03-01T09:15:06+01:00"},"history_epoch":4242,)"
      R"("preferences":{"theme":"dark","font_size":14,"show_timestamps":true,"wrap_lines":true},)"
      R"("is_running":true,"command_running":false,"stop_pending":false,"is_loading":false,)"
      R"("welcome":{"provider_name":"prov","model":"model-x","max_tokens":8192,"builtin_tools_count":12,)"
      R"("mcp_tools_count":3,"skills_count":2,"searxng_enabled":true,"searxng_url":"http://search",)"
      R"("cost_tracking_enabled":false,"compaction_enabled":true,"compaction_threshold":0.8,)"
      R"("compaction_keep_recent":4,"conversation_persistence_enabled":true,"cwd":"/home/u/p",)"
      R"("corvane_version":"0.30.0"},"is_final":false,"status_message":"Retrying","exit_requested":false,)"
      R"("pending_input_count":1,"bg":{"running_count":1,"recent_summaries":[{"id":4,"command":"npm run dev",)"
      R"("label":"web","status":"running","exit_code":null}]},)"
      R"("bash_panel":{"kind":"running","command":"ls","pid":99,"started_at":"2025-03-01T09:15:02+01:00",)"
      R"("tail":["a"]},"bash_panel_visibility":"OpenedByUser",)"
      R"("catalog":[{"name":"work","origin":"global","overrides_global":false,"agents":[{"name":"main",)"
      R"("model":"fast","subagents":[{"name":"scout","model":"fast","inherited":true}]}],"color":"blue",)"
      R"("machine":null}],"selection":{"profile":"work","agent":"main","subagent_models":{"scout":"slow"}},)"
      R"("profile_pinned":false,"settings_available":true,"visible_tabs":["chat","files"],)"
      R"("sub_agent":{"role":"scout","pausable":true,"pause":"running"},"supports_vision":true,)"
      R"("upload_limits":{"max_file_mb":20,"max_files":5}})";
  EXPECT_EQ(write(state), want);

  // Read back on a machine in the same zone: equal, except that thinking
  // blocks come back as texts without signatures.
  auto back = read_tree(want);
  ASSERT_TRUE(back) << back.error().to_string();
  // `state` stays the reference, and the one known loss is applied to a copy: row 1, the agent's
  // reply, gets its thinking block again with an empty signature.
  AppState expected = state;
  expected.chat.messages.edit(
      1, [](ChatMessage& row) { row.thinking = {storage::ThinkingBlock::thinking("reason", "")}; });
  EXPECT_EQ(*back, expected);
  // The signature was never in the text, so writing the restored state gives the same bytes again
  // although the two states differ.
  EXPECT_EQ(write(*back), want);
}

TEST(UiAppState, WritingFailsOnlyForANonUtf8WelcomePath) {
  AppState state;
  state.welcome = WelcomeState{};
  // `\xc3` opens a two-byte UTF-8 sequence and nothing follows it, so the path ends in the middle
  // of a character.
  state.welcome->cwd = std::string("/p/\xc3");
  auto text = write_app_state(state);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

// JSON has no number for NaN, so the cost is written as null. The reader insists on a number
// there, and the whole snapshot is refused, not just the cost.
TEST(UiAppState, NonFiniteCostWritesNullThatDoesNotReadBack) {
  AppState state;
  state.stats.total_cost = std::numeric_limits<double>::quiet_NaN();
  const std::string text = write(state);
  EXPECT_NE(text.find(R"("total_cost":null)"), std::string::npos);
  EXPECT_EQ(outcome(read_tree(text)), "invalid type: null, expected f64");
}

TEST(UiAppState, HistoryEpochBelowTwoToThe53Survives) {
  AppState state;
  // This is 2^53 - 1. Up to this size a double holds each whole number exactly, so the value would
  // survive even a reader that goes through floating point.
  state.history_epoch = 9007199254740991u;
  EXPECT_EQ(read_tree(write(state)).value().history_epoch, 9007199254740991u);
}

TEST(UiAppState, CopiesShareNothingAndSnapshotsAreShared) {
  const AppState original = full_state();
  AppState copy = original;
  // One row's text, another row's list and a nested list in the catalog are changed, so a copy
  // that shared storage at any of these places would alter `original`.
  copy.chat.messages.edit(0, [](ChatMessage& row) { row.content = "changed"; });
  copy.chat.messages.edit(2, [](ChatMessage& row) { row.thinking.push_back(storage::ThinkingBlock::redacted("r")); });
  copy.catalog[0].agents.clear();
  EXPECT_EQ(original.chat.messages[0].content, "look at this");
  EXPECT_TRUE(original.chat.messages[2].thinking.empty());
  EXPECT_EQ(original.catalog[0].agents.size(), 1u);
  // Compares with a freshly built state, which also catches a change in a field that the three
  // checks above do not look at.
  EXPECT_EQ(original, full_state());

  json::TextReader reader(R"({"history_epoch":5})");
  auto shared = read_shared_app_state(reader);
  ASSERT_TRUE(shared);
  // Two steps of dereferencing are needed: the first opens the result, the second follows the
  // shared pointer it holds.
  EXPECT_EQ((*shared)->history_epoch, 5u);
}

}  // namespace
}  // namespace corvane::ui
