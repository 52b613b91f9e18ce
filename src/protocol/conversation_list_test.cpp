/*
 * Checks the exact JSON text of rows, what the readers accept, how they word a refusal, and the
 * newest-first order. Rows are mostly compared as compact text, so a change in member order, null
 * handling or time format shows up as a string mismatch.
 */
#include "protocol/conversation_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/json/field_table.h"

namespace corvane::protocol {
namespace {

// The title and cwd get values that belong in no row, so the full-text comparison would show them
// if they were carried. The id is new on each call, so expected ids have to be taken from the
// summary itself.
storage::ConversationSummary summary(std::string name, util::Timestamp at, std::optional<std::string> profile) {
  storage::ConversationSummary s;
  s.id = util::Uuid::new_v4();
  s.name = std::move(name);
  s.title = "title is not carried";
  s.updated_at = at;
  s.message_count = 3;
  s.model = "m";
  s.cwd = "/not/carried";
  s.profile = std::move(profile);
  return s;
}

std::string text(const ConversationSummaryWire& row) { return util::json::to_text(row, util::json::Layout::Compact); }

TEST(SummariesToWire, RowsKeepOrderAndMarkSets) {
  auto a = summary("a", util::Timestamp(1'741'064'767, 0), std::nullopt);
  auto b = summary("b", util::Timestamp(1'741'064'767, 120'000'000), "work");
  auto c = summary("c", util::Timestamp(1'741'064'767, 1'000), std::nullopt);
  auto d = summary("d", util::Timestamp(1'741'064'767, 1), std::nullopt);
  // b is in both sets, c only in the running one, a and d in neither, which shows that the two
  // flags are set independently.
  const std::set<util::Uuid> active{b.id}, running{b.id, c.id};
  const auto ids = std::vector{a.id, b.id, c.id, d.id};
  auto rows = summaries_to_wire({a, b, c, d}, active, running);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(text(rows[0]), R"({"id":")" + ids[0].to_string() +
                               R"(","name":"a","updated_at":"2025-03-04T05:06:07+00:00","message_count":3,)"
                               R"("model":"m","active":false,"running":false,"profile":null})");
  // The second Timestamp number is nanoseconds, and the fraction is written in groups of three
  // digits: 120'000'000 gives ".120", 1'000 gives ".000001", 1 gives ".000000001", and 0 gives no
  // fraction at all.
  EXPECT_EQ(rows[1].updated_at, "2025-03-04T05:06:07.120+00:00");
  EXPECT_EQ(rows[2].updated_at, "2025-03-04T05:06:07.000001+00:00");
  EXPECT_EQ(rows[3].updated_at, "2025-03-04T05:06:07.000000001+00:00");
  EXPECT_TRUE(rows[1].active && rows[1].running);
  EXPECT_EQ(rows[1].profile, "work");
  EXPECT_TRUE(!rows[2].active && rows[2].running);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, ids[i].to_string());
    EXPECT_FALSE(rows[i].machine);
  }
}

TEST(ConversationRows, MachineWrittenLastAndValueFormSortsMembers) {
  // Neither "i" nor "t" is a real id or time: writing and reading carry both as plain text,
  // unchecked.
  ConversationSummaryWire row{"i", "n", "t", 1, "m", true, false, "p", "box"};
  EXPECT_EQ(text(row), R"({"id":"i","name":"n","updated_at":"t","message_count":1,"model":"m","active":true,)"
                       R"("running":false,"profile":"p","machine":"box"})");
  const auto value = rows_to_value({row});
  EXPECT_EQ(value.dump(), R"([{"active":true,"id":"i","machine":"box","message_count":1,"model":"m","name":"n",)"
                          R"("profile":"p","running":false,"updated_at":"t"}])");
  // The dumped members are in name order, not in declared order, so this also shows that the
  // reader takes them in another order.
  auto back = read_rows(value.dump());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, std::vector{row});
}

TEST(ConversationRows, ReadTable) {
  // Leaves out "active", so that each case decides whether it is there.
  const std::string base = R"("id":"i","name":"n","updated_at":"t","message_count":3,"model":"m","running":false)";
  struct Case {
    std::string text, want;  // want: the row's text or the error
  };
  // Columns count from 1 and point at the last character read. "[{" and the 82 characters of base
  // put the closing "}" at column 85, where the missing member is noticed. The second "id" key
  // ends at column 104, so a duplicate is reported at its key. The last three rows also lack
  // members, yet the bad value is what gets reported, since it is met first. Changing base or a
  // case's spacing moves these numbers.
  const Case cases[] = {
      {"[{" + base + R"(,"active":false}])",
       R"({"id":"i","name":"n","updated_at":"t","message_count":3,"model":"m","active":false,"running":false,"profile":null})"},
      {"[{" + base + R"(,"active":false,"profile":null,"machine":null,"title":"x"}])",
       R"({"id":"i","name":"n","updated_at":"t","message_count":3,"model":"m","active":false,"running":false,"profile":null})"},
      {"[{" + base + "}]", "missing field `active` at line 1 column 85"},
      {"[{" + base + R"(,"active":false,"id":"j"}])", "duplicate field `id` at line 1 column 104"},
      {R"([{"message_count":-1}])", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {R"([{"message_count":1.5}])", "invalid type: floating point `1.5`, expected u64 at line 1 column 21"},
      {R"([{"id":5}])", "invalid type: integer `5`, expected a string at line 1 column 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto rows = read_rows(c.text);
    // Folds each outcome into one string: the single row written back, the error, or "?" for any
    // other row count, which matches no expected text.
    EXPECT_EQ(rows ? (rows->size() == 1 ? text(rows->front()) : "?") : rows.error().to_string(), c.want);
  }
}

TEST(MachineRows, WriteAndRead) {
  EXPECT_EQ(
      util::json::to_text(MachineStatusWire{.id = "m", .online = true, .stable_id = {}}, util::json::Layout::Compact),
      R"({"id":"m","online":true})");
  EXPECT_EQ(util::json::to_text(MachineStatusWire{"m", false, "s"}, util::json::Layout::Compact),
            R"({"id":"m","online":false,"stable_id":"s"})");
  auto v = util::json::parse_value(R"([{"id":"m","online":false}])");
  ASSERT_TRUE(v);
  auto read = read_machines(*v);
  ASSERT_TRUE(read);
  const std::vector<MachineStatusWire> want{{.id = "m", .online = false, .stable_id = {}}};
  EXPECT_EQ(*read, want);
  auto bad = util::json::parse_value(R"([{"id":"m"}])");
  ASSERT_TRUE(bad);
  auto refused = read_machines(*bad);
  ASSERT_FALSE(refused);
  // Compares the bare message, whereas the text cases above compare to_string(), which includes
  // the position.
  EXPECT_EQ(refused.error().message, "missing field `online`");
}

TEST(SortNewestFirst, ByInstantStableUnparsedLast) {
  const auto row = [](std::string name, std::string at) {
    return ConversationSummaryWire{std::move(name), "", std::move(at), 0, "", false, false, std::nullopt, std::nullopt};
  };
  // In UTC these are frac 09:00:00.5, utc9 09:00, plus2 08:00, and same1 and same2 both 07:00.
  // Comparing the texts would wrongly put plus2 first with its "10:00". The same and bad pairs
  // keep their order only because the sort is stable.
  std::vector<ConversationSummaryWire> rows{
      row("bad1", ""),
      row("plus2", "2025-01-01T10:00:00+02:00"),  // 08:00 UTC
      row("utc9", "2025-01-01T09:00:00+00:00"),
      row("bad2", "yesterday"),
      row("same1", "2025-01-01T07:00:00Z"),
      row("same2", "2025-01-01T08:00:00+01:00"),
      row("frac", "2025-01-01T09:00:00.5+00:00"),
  };
  sort_newest_first(rows);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.id);
  EXPECT_EQ(order, (std::vector<std::string>{"frac", "utc9", "plus2", "same1", "same2", "bad1", "bad2"}));
}

}  // namespace
}  // namespace corvane::protocol
