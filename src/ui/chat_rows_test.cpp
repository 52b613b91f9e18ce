/*
 * Checks the shared row list against plain vectors of the same messages: the same content, counts
 * and JSON must come out after each change. Short lists of a few rows stay in the tail, while
 * those of 200 and 300 rows fill chunks, so that cuts, edits and slices meet the chunk borders and
 * the kept texts. Sharing is checked by comparing row handles rather than messages, and
 * projections by counting how often the callback runs.
 */
#include "ui/chat_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "util/json/field_table.h"

namespace corvane::ui {
namespace {

namespace json = util::json;

std::vector<ChatMessage> sample_rows() {
  ChatMessage user;
  user.role = MessageRole::User;
  user.content = "look at \"this\"\n\xff";  // escapes and a byte that is not UTF-8
  ChatMessage agent;
  agent.role = MessageRole::Agent;
  agent.content = "done";
  agent.thinking = {storage::ThinkingBlock::thinking("plan", "sig"), storage::ThinkingBlock::redacted("r")};
  agent.response_id = 3;
  ChatMessage call = ChatMessage::tool_call("file_read", R"({"path":"a.txt"})", "c1");
  // tool_call stamps the current time. Overwriting it makes two calls of this function give equal
  // rows, which the tests need when they build the list and its expected text separately.
  call.timestamp = agent.timestamp;
  return {user, agent, call};
}

// The rows' text as a plain list of messages writes it.
std::string plain_text(std::vector<ChatMessage> rows, bool thinking, json::Layout layout) {
  if (!thinking) {
    for (auto& row : rows) row.thinking.clear();
  }
  return json::to_text(rows, layout);
}

TEST(ChatRows, WriteTheSameTextAsTheirMessagesFromTheCacheToo) {
  for (const bool thinking : {true, false}) {
    for (const auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
      SCOPED_TRACE(testing::Message() << "thinking " << thinking << ", pretty " << (layout == json::Layout::Pretty));
      ChatRows rows(sample_rows());
      rows.show_thinking(thinking);
      const std::string want = plain_text(sample_rows(), thinking, layout);
      EXPECT_EQ(json::to_text(rows, layout), want);
      EXPECT_EQ(json::to_text(rows, layout), want);  // the second time from the kept texts
      const ChatRows copy = rows;
      EXPECT_EQ(json::to_text(copy, layout), want);
    }
  }
}

TEST(ChatRows, CopiesShareRowsAndAnEditChangesOnlyItsOwnList) {
  ChatRows rows(sample_rows());
  const ChatRows before = rows;
  // These compare handles, so they show that the very same row objects are held, not only equal
  // ones.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows.row(i), before.row(i));

  rows.edit(1, [](ChatMessage& row) { row.content = "changed"; });
  rows.push_back(ChatMessage::error("new"));
  // The insert moves the earlier rows up by one: the edited row is now at 2, and the untouched row
  // 0 of the copy at 1. With the appended row there are five, so from(3) below gives two.
  rows.insert(0, ChatMessage::error("first"));
  EXPECT_EQ(before.size(), 3u);
  EXPECT_EQ(before[1].content, "done");
  EXPECT_EQ(rows[2].content, "changed");
  EXPECT_EQ(rows.row(1), before.row(0));  // untouched rows are still shared
  EXPECT_NE(json::to_text(rows, json::Layout::Compact).find("changed"), std::string::npos);

  const ChatRows tail = rows.from(3);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail.row(0), rows.row(3));
  EXPECT_TRUE(rows.from(9).empty());
  rows.resize(1);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().content, "first");
}

TEST(ChatRows, FromTakesTheRowsFromAnIndexOn) {
  ChatRows chat;
  for (int i = 0; i < 5; ++i) chat.push_back(ChatMessage::error(std::to_string(i)));
  const auto contents = [](const ChatRows& slice) {
    std::vector<std::string> out;
    for (const auto& row : slice) out.push_back(row.content);
    return out;
  };
  EXPECT_EQ(contents(chat.from(2)), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(chat.from(0), chat);
  EXPECT_TRUE(chat.from(5).empty());
  EXPECT_TRUE(chat.from(7).empty());
  EXPECT_TRUE(ChatRows().from(0).empty());
}

// Both rounds build a new list from the same row handles, so a result found again must be kept
// with the row and not with the list. That is why two rows over two rounds give two calls. A row
// for which the callback returns nothing keeps its own handle.
TEST(ChatRows, AProjectionIsMadeOncePerRowAndUnchangedRowsAreThemselves) {
  const ChatRows rows(sample_rows());
  int calls = 0;
  const ChatRows::Projection project = [&](const ChatMessage& row) -> std::optional<ChatMessage> {
    ++calls;
    if (row.role != MessageRole::ToolCall) return std::nullopt;
    ChatMessage out = row;
    out.tool_args.reset();
    return out;
  };
  for (int round = 0; round < 2; ++round) {
    ChatRows projected;  // the user row and the call
    projected.push_back(rows.row(0));
    projected.push_back(rows.row(2));
    projected.project(project);
    EXPECT_EQ(projected.row(0), rows.row(0));
    const auto call = projected.row(1);
    EXPECT_NE(call, rows.row(2));
    EXPECT_FALSE(call->message().tool_args.has_value());
    EXPECT_TRUE(rows[2].tool_args.has_value());
  }
  EXPECT_EQ(calls, 2);
}

// Long lists, whose rows lie in shared chunks: every change leaves the
// same rows, and the same text, as the change of a plain list would; copies
// made before are left as they were.
TEST(ChatRows, LongListsChangeAndWriteAsAPlainListDoes) {
  const auto numbered = [](std::size_t i) {
    ChatMessage row;  // no time of its own: the same row made twice is equal
    row.role = MessageRole::System;
    row.content = "row " + std::to_string(i);
    // Every seventh row has a thinking block, so the texts with and without thinking differ within
    // each chunk.
    if (i % 7 == 0) row.thinking = {storage::ThinkingBlock::thinking("plan " + std::to_string(i), "sig")};
    return row;
  };
  struct Step {
    const char* name;
    std::function<void(ChatRows&, std::vector<ChatMessage>&)> apply;
  };
  const auto insert_at = [&](std::size_t at) {
    return [=](ChatRows& rows, std::vector<ChatMessage>& plain) {
      rows.insert(at, numbered(9000 + at));
      plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), numbered(9000 + at));
    };
  };
  const auto edit_at = [](std::size_t at) {
    return [=](ChatRows& rows, std::vector<ChatMessage>& plain) {
      rows.edit(at, [](ChatMessage& row) { row.content += " edited"; });
      plain[at].content += " edited";
    };
  };
  const auto resize_to = [&](std::size_t n) {
    return [=](ChatRows& rows, std::vector<ChatMessage>& plain) {
      rows.resize(n);
      plain.resize(n);
    };
  };
  // The 200 rows lie in three chunks, 0 to 191, and a tail of 8. Index 128 starts the third chunk,
  // 200 is the end, 70 is the seventh row of the second chunk and 199 is the last of the tail. A
  // cut to 100 leaves one chunk and 36 rows, a cut to 128 leaves exactly two chunks, and growing
  // to 260 gives four chunks and a tail of 4.
  const std::vector<Step> steps{
      {"insert in the first chunk", insert_at(3)},
      {"insert at a chunk's start", insert_at(128)},
      {"insert among the last rows", insert_at(200)},
      {"edit in a chunk", edit_at(70)},
      {"edit the last row", edit_at(199)},
      {"cut inside a chunk", resize_to(100)},
      {"cut at a chunk's end", resize_to(128)},
      {"grow", resize_to(260)},
      {"cut to nothing", resize_to(0)},
  };
  // Counts come from each chunk's kept figure: made before the step, they
  // must follow it.
  const ChatRows::RowTest tests[] = {[](const ChatMessage& m) { return !m.thinking.empty(); },
                                     [](const ChatMessage& m) { return m.content.ends_with("edited"); }};
  const auto counts_match = [&](const ChatRows& rows, const std::vector<ChatMessage>& plain) {
    for (const auto test : tests) {
      EXPECT_EQ(rows.count_if(test), static_cast<std::size_t>(std::ranges::count_if(plain, test)));
    }
  };
  for (const Step& step : steps) {
    for (const bool thinking : {true, false}) {
      SCOPED_TRACE(testing::Message() << step.name << ", thinking " << thinking);
      std::vector<ChatMessage> plain;
      ChatRows rows;
      for (std::size_t i = 0; i < 200; ++i) {
        plain.push_back(numbered(i));
        rows.push_back(numbered(i));
      }
      rows.show_thinking(thinking);
      const std::string before = json::to_text(rows, json::Layout::Compact);  // the chunks' texts made
      // Taken after the texts are made, so both lists hold chunks with filled caches when the step
      // runs. A step that changed a shared chunk in place would show up in this copy.
      const ChatRows copy = rows;
      const std::vector<ChatMessage> plain_before = plain;
      counts_match(rows, plain);
      step.apply(rows, plain);
      ASSERT_EQ(rows.size(), plain.size());
      counts_match(rows, plain);
      counts_match(copy, plain_before);
      EXPECT_TRUE(std::equal(rows.begin(), rows.end(), plain.begin(), plain.end()));
      for (const auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
        EXPECT_EQ(json::to_text(rows, layout), plain_text(plain, thinking, layout));
        EXPECT_EQ(json::to_text(copy, layout), plain_text(plain_before, thinking, layout));
      }
      EXPECT_EQ(json::to_text(copy, json::Layout::Compact), before);
      // A list built anew has its chunks laid out from index 0, so this compares the changed list
      // with one that has no history.
      EXPECT_EQ(rows, ChatRows(plain));
      EXPECT_EQ(copy == rows, plain_before == plain);
      // Slices, slices of slices, and slices changed in turn.
      for (const std::size_t start :
           {std::size_t{0}, std::size_t{64}, std::size_t{65}, std::size_t{190}, plain.size()}) {
        SCOPED_TRACE(testing::Message() << "from " << start);
        // Clamps the index, as from() gives an empty list past the end; after the cut to nothing,
        // even 64 lies beyond it.
        const auto rest = [&](const std::vector<ChatMessage>& of, std::size_t at) {
          return std::vector<ChatMessage>(of.begin() + static_cast<std::ptrdiff_t>(std::min(at, of.size())), of.end());
        };
        // With 200 rows, 64 falls on a chunk's border and needs no head, 65 leaves a head of 63
        // rows, and 190 leaves a head of 2 followed directly by the tail. The last start gives an
        // empty slice.
        ChatRows slice = rows.from(start);
        std::vector<ChatMessage> plain_slice = rest(plain, start);
        EXPECT_EQ(slice.to_vector(), plain_slice);
        counts_match(slice, plain_slice);
        EXPECT_EQ(json::to_text(slice, json::Layout::Compact),
                  plain_text(plain_slice, thinking, json::Layout::Compact));
        // For the slice from 65 of 200 rows, 3 still falls in its head of 63, while 70 lies past
        // it, 7 rows into the next chunk.
        for (const std::size_t again : {std::size_t{3}, std::size_t{70}}) {
          EXPECT_EQ(slice.from(again).to_vector(), rest(plain_slice, again));
          EXPECT_EQ(json::to_text(slice.from(again), json::Layout::Compact),
                    plain_text(rest(plain_slice, again), thinking, json::Layout::Compact));
        }
        // Seventy rows are more than a chunk holds, so at least one new chunk is filled, in some
        // slices behind a head.
        for (std::size_t i = 0; i < 70; ++i) {
          slice.push_back(numbered(500 + i));
          plain_slice.push_back(numbered(500 + i));
        }
        if (!plain_slice.empty()) {
          // An edit has to lay out the head first, so here a slice that starts inside a chunk gets
          // new chunks.
          slice.edit(0, [](ChatMessage& row) { row.content = "first edited"; });
          plain_slice[0].content = "first edited";
        }
        // The plain list grows only on the next line, so both inserts work out the same index. The
        // resize below relies on the same order.
        slice.insert(plain_slice.size() / 2, numbered(7));
        plain_slice.insert(plain_slice.begin() + static_cast<std::ptrdiff_t>(plain_slice.size() / 2), numbered(7));
        EXPECT_EQ(slice, ChatRows(plain_slice));
        counts_match(slice, plain_slice);
        EXPECT_EQ(json::to_text(slice, json::Layout::Compact),
                  plain_text(plain_slice, thinking, json::Layout::Compact));
        // A slice of all 200 rows has 271 by now, so it is cut to 90: one chunk and a tail of 26.
        slice.resize(plain_slice.size() / 3);
        plain_slice.resize(plain_slice.size() / 3);
        EXPECT_EQ(json::to_text(slice, json::Layout::Compact),
                  plain_text(plain_slice, thinking, json::Layout::Compact));
      }
    }
  }
}

// A long list projected: each chunk is projected once, and a chunk with
// no changed row stays the same rows.
TEST(ChatRows, ALongListIsProjectedOncePerRow) {
  ChatRows rows;
  for (int i = 0; i < 300; ++i) {
    // Row 150 is the only one the projection changes. It lies in the third of four chunks, so that
    // chunk is replaced while its other rows, and those of the remaining chunks and the tail, must
    // keep their handles.
    rows.push_back(i == 150 ? ChatMessage::tool_call("bash", R"({"command":"ls"})", "c1")
                            : ChatMessage::error(std::to_string(i)));
  }
  int calls = 0;
  const ChatRows::Projection project = [&](const ChatMessage& row) -> std::optional<ChatMessage> {
    ++calls;
    if (row.role != MessageRole::ToolCall) return std::nullopt;
    ChatMessage out = row;
    out.tool_args.reset();
    return out;
  };
  for (int round = 0; round < 3; ++round) {
    // Each round starts from the unprojected list. Projecting the result again would instead meet
    // the replacement for row 150, a new row with no kept result, and the count would pass 300.
    ChatRows projected = rows;
    projected.project(project);
    ASSERT_EQ(projected.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i == 150) {
        EXPECT_FALSE(projected[i].tool_args.has_value());
      } else {
        EXPECT_EQ(projected.row(i), rows.row(i));
      }
    }
  }
  EXPECT_EQ(calls, 300);
  EXPECT_TRUE(rows[150].tool_args.has_value());
}

TEST(ChatRows, ReadBackFromTheirText) {
  const ChatRows rows(sample_rows());
  const std::string text = json::to_text(rows, json::Layout::Compact);
  json::TextReader reader(text);
  auto back = json::read<ChatRows>(reader);
  ASSERT_TRUE(back) << back.error().to_string();
  ASSERT_EQ(back->size(), 3u);
  // The byte 0xff cannot stand in JSON text and comes back as U+FFFD, which is EF BF BD in UTF-8.
  // The rows are therefore checked field by field and not compared with the originals.
  EXPECT_EQ((*back)[0].content, "look at \"this\"\n\xef\xbf\xbd");
  EXPECT_EQ((*back)[2].tool_args, R"({"path":"a.txt"})");
  // A single row as an object is not taken for a list of one; the text must be an array.
  json::TextReader wrong(R"({"role":"user"})");
  EXPECT_FALSE(json::read<ChatRows>(wrong));
}

}  // namespace
}  // namespace corvane::ui
