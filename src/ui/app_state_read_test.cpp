// How tolerant reading a snapshot from another machine is: every rule of
// the reader against one table of inputs, each read both from text and
// from a parsed value tree (the bridge reads the `state` member of a
// message it has parsed already).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ui/app_state.h"
#include "util/json/value.h"

namespace corvane::ui {
namespace {

namespace json = util::json;

// Reads the fields straight from the characters, without building a value tree first.
json::Result<AppState> from_text(std::string_view text) {
  return json::read_text(text, [](json::Reader& r) { return json::read<AppState>(r); });
}
// Parses the whole text into a tree and then reads the fields from that. A syntax error leaves at
// `TRY` and reaches the caller in the same result type as a refused field.
json::Result<AppState> from_tree(std::string_view text) {
  auto value = TRY(json::parse_value(text));
  json::ValueReader reader(value);
  return json::read<AppState>(reader);
}

// A snapshot whose one chat row holds `row` after its three required keys.
std::string with_row(std::string_view row) {
  // `row` is pasted in right after the timestamp, so a non-empty fragment has to begin with a
  // comma. The tail closes the row, the message list, the chat and the snapshot, in that order.
  return R"({"chat":{"auto_scroll":true,"scroll_offset":0,"messages":[{"role":"user","content":"c",)"
         R"("timestamp":"2024-05-01T10:00:00+02:00")" +
         std::string(row) + "}]}}";
}

TEST(UiAppStateRead, AcceptedAndRefused) {
  struct Case {
    std::string text;
    std::string want;  // "ok" or a text the error must contain
  };
  // Tolerance differs from record to record. Unknown keys are skipped at the top level and in a
  // thinking block but refused in `upload_limits`. Null is fine for `tool_name`, but not for
  // `thinking`, `source`, `compacted` or `history_epoch`. The shell panel's `kind` may be a number
  // and may come after other keys, as in the case where `tail` precedes `"kind":2`. An integer is
  // accepted for the cost, and `[]` is the array form with no values.
  const Case cases[] = {
      {"{}", "ok"},
      {R"({"nobody":{"knows":[1]},"settings_available":"anything"})", "ok"},
      {R"({"upload_limits":{"max_file_mb":1,"max_files":1,"x":0}})", "unknown field `x`"},
      {R"({"preferences":{"theme":"dark","theme":"light"}})", "duplicate field `theme`"},
      {R"({"chat":{"auto_scroll":true,"scroll_offset":0,"messages":[{"content":"c","timestamp":"2024-05-01T10:00:00Z"}]}})",
       "missing field `role`"},
      {R"({"chat":{"auto_scroll":true,"scroll_offset":0,"messages":[{"role":"user","timestamp":"2024-05-01T10:00:00Z"}]}})",
       "missing field `content`"},
      {R"({"chat":{"auto_scroll":true,"scroll_offset":0,"messages":[{"role":"user","content":"c"}]}})",
       "missing field `timestamp`"},
      {with_row(R"(,"thinking":[{"text":"a","extra":1},{"text":"b"}])"), "ok"},
      {with_row(R"(,"thinking":[{}])"), "missing field `text`"},
      {with_row(R"(,"thinking":null)"), "invalid type: null"},
      {with_row(R"(,"source":null)"), "did not match any variant"},
      {with_row(R"(,"source":"robot")"), "unknown legacy MessageSource variant: robot"},
      {with_row(R"(,"source":{"kind":"background"})"), "did not match any variant"},
      {with_row(R"(,"source":{"role":"x","kind":"sub_agent"})"), "ok"},
      {with_row(R"(,"tool_name":null,"call_id":null,"response_id":null)"), "ok"},
      {with_row(R"(,"compacted":null)"), "invalid type: null"},
      {R"({"chat":{"auto_scroll":true,"scroll_offset":0,"messages":[{"role":"assistant","content":"c","timestamp":"2024-05-01T10:00:00Z"}]}})",
       "unknown variant `assistant`"},
      {R"({"chat":{"auto_scroll":true,"scroll_offset":0,"messages":[{"role":"User","content":"c","timestamp":"2024-05-01T10:00:00Z"}]}})",
       "unknown variant `User`"},
      {R"({"chat":{"auto_scroll":true,"scroll_offset":0,"messages":[{"role":"user","content":"c","timestamp":"yesterday"}]}})",
       "input contains invalid characters"},
      {R"({"bash_panel":{"kind":"running","command":"ls"}})", "missing field `pid`"},
      {R"({"bash_panel":{"kind":"idle","tail":[]}})", "ok"},
      {R"({"bash_panel":{"tail":["x"],"kind":2,"command":"ls","exit_code":0,"duration_secs":1}})", "ok"},
      {R"({"bash_panel":{"kind":"idle","kind":"idle"}})", "kind"},
      {R"({"bash_panel":{"kind":"gone"}})", "gone"},
      {R"({"bash_panel_visibility":"auto"})", "unknown variant `auto`"},
      {R"({"context":{"current_usage":1}})", "missing field `window_size`"},
      {R"({"preferences":{"font_size":300}})", "300"},
      {R"({"todo":{"visible":true,"items":[{"id":1,"text":"t","completed":false,"status":"done"}]}})",
       "unknown variant `done`"},
      {R"({"bg":{"running_count":1,"recent_summaries":[{"id":1,"command":"c","status":"s","label":null,"exit_code":null}]}})",
       "ok"},
      {R"({"sub_agent":{"role":"r","pausable":true,"pause":"Paused"}})", "unknown variant `Paused`"},
      {R"({"stats":{"total_input_tokens":0,"total_output_tokens":0,"total_api_calls":0,"total_cost":2,"model":"m"}})",
       "ok"},
      {R"({"history_epoch":null})", "invalid type: null"},
      {"[]", "ok"},
      {"7", "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both results are made before the loop body runs, and each has to meet the same expectation,
    // so a rule that holds on just one of the two routes fails here.
    for (const auto& got : {from_text(c.text), from_tree(c.text)}) {
      if (c.want == "ok") {
        // The streamed text is evaluated only when the expectation fails, so `error()` is not
        // called on a result that holds a value.
        EXPECT_TRUE(got) << got.error().message;
      } else {
        // This has to be an assertion: the next line calls `error()`, which is not allowed on a
        // result that holds a value. It also ends the whole test, so the cases after a wrongly
        // accepted one do not run.
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().message.find(c.want), std::string::npos) << got.error().message;
      }
    }
  }
}

// A missing record and an empty one give different values. Without `preferences` the font size is
// 0 and the theme empty; with `"preferences":{}` they are 12 and `dark`. The compaction threshold
// likewise goes from 0.0 to 0.8.
TEST(UiAppStateRead, PresentRecordsTakeTheirOwnDefaults) {
  auto empty = from_tree("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->preferences.theme, "");
  EXPECT_EQ(empty->preferences.font_size, 0);
  EXPECT_FALSE(empty->preferences.wrap_lines);
  EXPECT_EQ(empty->context.compaction_threshold, 0.0);

  // `preferences` may be empty, but `context` has to bring `window_size`, which has no default of
  // its own.
  auto present = from_tree(R"({"preferences":{},"context":{"current_usage":1,"window_size":2}})");
  ASSERT_TRUE(present) << present.error().message;
  EXPECT_EQ(present->preferences.theme, "dark");
  EXPECT_EQ(present->preferences.font_size, 12);
  EXPECT_FALSE(present->preferences.show_timestamps);
  EXPECT_TRUE(present->preferences.wrap_lines);
  EXPECT_EQ(present->context.compaction_threshold, 0.8);

  // The source is given as a plain string here, the older form. `Human` is a name the reader
  // knows, while the table above shows `robot` refused.
  auto row = from_tree(with_row(R"(,"thinking":[{"text":"a","extra":1},{"text":"b"}],"source":"Human")"));
  ASSERT_TRUE(row) << row.error().message;
  const ChatMessage& message = row->chat.messages.at(0);
  EXPECT_TRUE(message.attachments.empty() && message.images.empty());
  EXPECT_FALSE(message.tool_name || message.tool_args || message.tool_result || message.call_id);
  EXPECT_FALSE(message.compacted);
  // The unknown key in the first thinking block is dropped without losing the block.
  ASSERT_EQ(message.thinking.size(), 2u);

  // The two keys contradict each other on purpose. `profile_pinned` wins, and writing the state
  // again turns `settings_available` into false.
  auto pinned = from_tree(R"({"settings_available":true,"profile_pinned":true})");
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(pinned->profile_pinned);
  auto written = write_app_state(*pinned);
  ASSERT_TRUE(written);
  EXPECT_NE(written->find(R"("profile_pinned":true,"settings_available":false)"), std::string::npos) << *written;
}

}  // namespace
}  // namespace corvane::ui
