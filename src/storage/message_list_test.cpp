#include "storage/message_list.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/large_fixture.h"
#include "util/json/field_table.h"

namespace corvane::storage {
namespace {

using util::json::Layout;
using util::json::Out;

// The list inside an object member (or, with `top`, as the whole text),
// after one item of its own when `after_item`; the messages written one by
// one, or by write_message_list with `plan`.
std::string written(const std::vector<Message>& messages, Layout layout, bool top, bool after_item,
                    const MessageListPlan* plan, bool into_pieces) {
  util::json::Pieces pieces;
  std::string text;
  Out out = into_pieces ? Out(pieces, layout) : Out(text, layout);
  if (!top) {
    out.begin_object();
    out.key("before");
    out.number(1);
    out.key("messages");
  }
  out.begin_array();
  if (after_item) out.string("earlier");
  if (plan != nullptr) {
    write_message_list(out, messages, *plan);
  } else {
    for (const Message& message : messages) util::json::write(out, message);
  }
  out.end_array();
  if (!top) {
    out.key("after");
    out.null();
    out.end_object();
  }
  if (!into_pieces) return text;
  out.flush();
  return pieces.joined();
}

// Lists cut into runs (every list counts as long here, so even a short one
// has several) laid out by helpers and the caller give the bytes of
// writing each message in turn, whatever the layout, depth, items before
// them and sink; with no helper the caller lays out every run itself.
TEST(StorageMessageList, RunsGiveTheBytesOfOneByOne) {
  const Conversation hard = test::conversation(400, test::Texts::Hard);
  const std::vector<Message> one(hard.messages.begin(), hard.messages.begin() + 1);
  struct Case {
    const std::vector<Message>* messages;
    Layout layout;
    bool top;
    bool after_item;
    bool into_pieces;
  };
  const std::vector<Message> none;
  const Case cases[] = {
      {&hard.messages, Layout::Pretty, false, false, true},  {&hard.messages, Layout::Pretty, false, true, false},
      {&hard.messages, Layout::Pretty, true, false, false},  {&hard.messages, Layout::Compact, false, true, true},
      {&hard.messages, Layout::Compact, true, false, false}, {&one, Layout::Pretty, false, true, true},
      {&none, Layout::Pretty, false, false, false},
  };
  for (const std::size_t helpers : {0u, 1u, 3u}) {
    const MessageListPlan plan{.parallel_from = 0, .helpers = helpers};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "helpers " << helpers << ", " << c.messages->size() << " messages, "
                                      << (c.layout == Layout::Pretty ? "pretty" : "compact") << (c.top ? ", top" : "")
                                      << (c.after_item ? ", after an item" : "") << (c.into_pieces ? ", pieces" : ""));
      const std::string expected = written(*c.messages, c.layout, c.top, c.after_item, nullptr, false);
      EXPECT_EQ(written(*c.messages, c.layout, c.top, c.after_item, &plan, c.into_pieces), expected);
    }
  }
}

// A feed over stored messages that skips every third one, as chat rows
// that are shown but not stored are skipped.
class SkippingFeed final : public MessageFeed {
 public:
  explicit SkippingFeed(const std::vector<Message>& messages) : messages_(&messages) {}
  [[nodiscard]] std::size_t count() const override { return messages_->size(); }
  [[nodiscard]] std::size_t rough_size(std::size_t i) const override {
    return i % 3 == 2 ? 0 : rough_message_size((*messages_)[i]);
  }
  void write(std::size_t begin, std::size_t end, Out& out,
             const std::function<void(std::size_t)>& ended) const override {
    for (std::size_t i = begin; i < end; ++i) {
      if (i % 3 == 2) continue;
      util::json::write(out, (*messages_)[i]);
      if (ended) ended(out.size());
    }
  }

 private:
  const std::vector<Message>* messages_;
};

// Where each message ends in the list, as runs laid out apart report it,
// is where it ends when the messages are written one by one.
TEST(StorageMessageList, RunsReportWhereEachMessageEnds) {
  const Conversation hard = test::conversation(400, test::Texts::Hard);
  const auto ends_of = [&](const MessageListPlan* plan, bool into_pieces) {
    util::json::Pieces pieces;
    std::string text;
    Out out = into_pieces ? Out(pieces, Layout::Pretty) : Out(text, Layout::Pretty);
    out.begin_array();
    out.string("earlier");
    std::vector<std::size_t> ends;
    const auto note = [&](std::size_t end) { ends.push_back(end); };
    if (plan != nullptr) {
      write_message_list(out, SkippingFeed(hard.messages), *plan, note);
    } else {
      SkippingFeed(hard.messages).write(0, hard.messages.size(), out, note);
    }
    return ends;
  };
  const std::vector<std::size_t> expected = ends_of(nullptr, false);
  ASSERT_EQ(expected.size(), hard.messages.size() - hard.messages.size() / 3);
  for (const std::size_t helpers : {0u, 1u, 3u}) {
    const MessageListPlan plan{.parallel_from = 0, .helpers = helpers};
    for (const bool into_pieces : {false, true}) {
      SCOPED_TRACE(testing::Message() << "helpers " << helpers << (into_pieces ? ", pieces" : ""));
      EXPECT_EQ(ends_of(&plan, into_pieces), expected);
    }
  }
}

// A conversation long enough that a save lays out its list with helpers
// gives the bytes of writing it whole in one go.
TEST(StorageMessageList, ALongConversationSavesItsOwnBytes) {
  const Conversation c = test::conversation(6000, test::Texts::Hard);
  const std::string whole = to_pretty_json(c);
  ASSERT_GT(whole.size(), MessageListPlan{}.parallel_from);
  EXPECT_EQ(conversation_pieces(c).joined(), whole);
}

}  // namespace
}  // namespace corvane::storage
