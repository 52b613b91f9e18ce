/*
 * Checks the stream protocol in four parts: the encoding of messages, the credit count, the stream
 * table and the rebuilding of fragmented records. The encoding is held to literal bytes as well as
 * to round trips, because an encoder and decoder that changed together would still agree with each
 * other. The table is driven by scripts of messages, with each result reduced to a short text by
 * outcome. The reassembly tests watch the used bytes of a budget shared by several assemblers,
 * since a reservation that is not given back would block later records.
 */
#include "cloud/protocol/stream.h"

#include <gtest/gtest.h>

#include <thread>

#include "cloud/protocol/fragments.h"
#include "cloud/protocol/test_bytes.h"

namespace corvane::cloud::stream {
namespace {

using testing::buf;
using testing::cat;

TEST(StreamMessage, GoldenEncodings) {
  // Stream 1, then tag 4 for End, which has no fields.
  EXPECT_EQ(encode_inner({1, msg::End{}}), buf({1, 4}));
  op::Kill kill;
  kill.conversation.fill(0x11);
  // Stream 3, tag 0 for Open, tag 3 for Kill. The 16 bytes of the conversation follow without a
  // length because their number is fixed.
  EXPECT_EQ(encode_inner({3, msg::Open{kill}}), cat(buf({3, 0, 3}), std::vector<std::uint8_t>(16, 0x11)));
  // Numbers too big for the short forms are written as 0xfc and four bytes, lowest first: 65536
  // becomes fc 00 00 01 00. Tag 8 for Credit stands between the two numbers.
  EXPECT_EQ(encode_inner({0x80000001, msg::Credit{65536}}),
            buf({0xfc, 0x01, 0x00, 0x00, 0x80, 0x08, 0xfc, 0x00, 0x00, 0x01, 0x00}));
  // Status 200 still fits one byte, 0xc8. The 9 is the length of the text, and the closing 0 marks
  // the absent length.
  EXPECT_EQ(
      encode_inner({2, msg::Head{200, "text/html", std::nullopt}}),
      cat(cat(buf({2, 3, 0xc8, 9}), std::vector<std::uint8_t>{'t', 'e', 'x', 't', '/', 'h', 't', 'm', 'l'}), buf({0})));
}

TEST(StreamMessage, ResetCodeTexts) {
  // The codes 0 and 65535 lie outside the named ones, where the number itself must appear.
  const std::pair<std::uint16_t, std::string> cases[] = {
      {1, "not supported"}, {2, "not found"},      {3, "too large"}, {4, "internal error"},
      {5, "cancelled"},     {6, "protocol error"}, {0, "reset 0"},   {65535, "reset 65535"},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(reset_text(code), want) << code;
}

TEST(CreditCounter, ReturnsEveryQuarterMebibyteOnce) {
  CreditCounter counter;
  EXPECT_EQ(counter.take(0), std::nullopt);
  EXPECT_EQ(counter.take(CreditCounter::kAfter - 1), std::nullopt);
  EXPECT_EQ(counter.take(1), msg::Credit{CreditCounter::kAfter});  // exactly at the mark
  EXPECT_EQ(counter.take(200000), std::nullopt);                   // counting again from 0
  EXPECT_EQ(counter.take(100000), msg::Credit{300000});            // all that came, not the mark
  // A count beyond 32 bits stops at its top.
  EXPECT_EQ(counter.take(std::uint64_t{1} << 40), msg::Credit{0xffffffffu});
  // The saturated credit also started the count again, so five bytes are far from the mark.
  EXPECT_EQ(counter.take(5), std::nullopt);
}

TEST(StreamMessage, EveryMessageComesBack) {
  op::Upload upload;
  upload.conversation.fill(2);
  upload.name = "a.png";
  upload.content_type = "image/png";
  upload.length = 1234567;
  // Each case has a stream id of its own, so the trace names the message that failed. The largest
  // id also covers the long form of a number.
  const Inner cases[] = {
      {5, msg::Open{op::Attach{}}},
      {6, msg::Open{op::Profiles{}}},
      {7, msg::Open{op::List{}}},
      {8, msg::Open{op::Get{target::Image{"0123abcd"}}}},
      {9, msg::Open{op::Get{target::Upload{{3}, "u1"}}}},
      {10, msg::Open{upload}},
      {11, msg::Text{"{\"type\":\"stop\"} ✓"}},
      {12, msg::Data{std::vector<std::uint8_t>(300, 7)}},
      {13, msg::Head{404, "text/plain", 12}},
      {14, msg::Reset{6}},
      {15, msg::FragStart{70000}},
      {16, msg::FragEnd{}},
      {0xffffffff, msg::Credit{1}},
  };
  for (const auto& inner : cases) {
    SCOPED_TRACE(inner.stream);
    auto bytes = encode_inner(inner);
    EXPECT_EQ(decode_inner(bytes).value(), inner);
    // A byte after the message must not change the result, which leaves a sender room to append to
    // it.
    bytes.push_back(0xff);  // ignored
    EXPECT_EQ(decode_inner(bytes).value(), inner);
  }
  EXPECT_FALSE(decode_inner(buf({1, 9})).has_value());           // no tag 9
  EXPECT_FALSE(decode_inner(buf({1, 0, 6})).has_value());        // no Op 6
  EXPECT_FALSE(decode_inner(buf({1, 0, 4, 2})).has_value());     // no target 2
  EXPECT_FALSE(decode_inner(buf({1, 1, 1, 0xff})).has_value());  // text not UTF-8
  // Data beyond the 1 MiB budget.
  EXPECT_FALSE(decode_inner(encode_inner({1, msg::Data{std::vector<std::uint8_t>(1048576, 0)}})).has_value());
}

// A script of messages fed to one Mux: what each gives.
struct Step {
  Inner inner;
  const char* want;  // "", "closed", "reset N", "refused", or "violation"
};

// An empty text stands for a message accepted without an event, and also for a late one that was
// ignored. A refused open comes out with its code, as "refused 3".
std::string outcome(Mux& mux, const Inner& inner) {
  auto r = mux.feed(inner);
  if (!r) return r.error() == Error::ProtocolViolation ? "violation" : "other error";
  if (!*r) return "";
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::Closed>) return "closed";
        if constexpr (std::is_same_v<E, event::Reset>) return "reset " + std::to_string(e.code);
        if constexpr (std::is_same_v<E, event::Refused>) return "refused " + std::to_string(e.code);
      },
      **r);
}

TEST(StreamTable, StreamsFollowTheirRules) {
  // These share stream 1, so a script that needs a second stream writes its messages out in full.
  const Inner open_op{1, msg::Open{op::List{}}};
  const Inner open_attach{1, msg::Open{op::Attach{}}};
  const Inner end{1, msg::End{}};
  const Inner head{1, msg::Head{200, "x", std::nullopt}};
  const Inner data{1, msg::Data{{1}}};
  struct Script {
    const char* what;
    std::vector<Step> steps;
  };
  // In the last script 0x80000000 can be the first open of its side because that side's last id
  // starts at 0. Its 4 fails after 5, while the higher ids of the other side do not matter to it.
  const Script scripts[] = {
      {"operation: request end, head, body, end", {{open_op, ""}, {end, ""}, {head, ""}, {data, ""}, {end, "closed"}}},
      {"operation: body after the request's end, before the head", {{open_op, ""}, {end, ""}, {data, "violation"}}},
      {"operation: two request ends", {{open_op, ""}, {end, ""}, {end, "violation"}}},
      {"operation: text", {{open_op, ""}, {{1, msg::Text{"x"}}, "violation"}}},
      {"operation: a second head", {{open_op, ""}, {head, ""}, {head, "violation"}}},
      {"attach: records and pieces, then two ends",
       {{open_attach, ""},
        {{1, msg::Text{"x"}}, ""},
        {{1, msg::FragStart{1}}, ""},
        {data, ""},
        {{1, msg::FragEnd{}}, ""},
        {end, ""},
        {end, "closed"}}},
      {"attach: a head", {{open_attach, ""}, {head, "violation"}}},
      {"a chunk over 64 KiB", {{open_attach, ""}, {{1, msg::Data{std::vector<std::uint8_t>(65537)}}, "violation"}}},
      {"a chunk of 64 KiB", {{open_attach, ""}, {{1, msg::Data{std::vector<std::uint8_t>(65536)}}, ""}}},
      {"reset codes, then everything is ignored but an open",
       {{open_op, ""},
        {{1, msg::Reset{0}}, "reset 4"},
        {{1, msg::Reset{6}}, ""},
        {data, ""},
        {open_op, "violation"},
        {{2, msg::Open{op::List{}}}, ""},
        {{2, msg::Reset{9}}, "reset 4"},
        {{3, msg::Open{op::List{}}}, ""},
        {{3, msg::Reset{6}}, "reset 6"}}},
      {"stream 0, even for credit", {{{0, msg::Credit{1}}, "violation"}}},
      {"a message on a stream never opened", {{data, "violation"}}},
      {"ids rise on each side apart",
       {{{5, msg::Open{op::List{}}}, ""},
        {{0x80000000, msg::Open{op::List{}}}, ""},
        {{4, msg::Open{op::List{}}}, "violation"},
        {{0x80000002, msg::Open{op::List{}}}, ""},
        {{0x80000001, msg::Open{op::List{}}}, "violation"}}},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.what);
    // Spent ids last as long as the Mux, so every script needs a new one to open stream 1 again.
    Mux mux;
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
      EXPECT_EQ(outcome(mux, script.steps[i].inner), script.steps[i].want) << "step " << i;
    }
  }
}

TEST(StreamTable, AFullSideRefusesUntilOneOfItsStreamsEnds) {
  Mux mux;
  // Ids 1 to 64 fill one side exactly; the next open is the first to be refused.
  for (std::uint32_t s = 1; s <= 64; ++s) ASSERT_EQ(outcome(mux, {s, msg::Open{op::Attach{}}}), "");
  EXPECT_EQ(outcome(mux, {65, msg::Open{op::Attach{}}}), "refused 3");
  // The side's last id is still 64, so 65 counts as never opened rather than late.
  EXPECT_EQ(outcome(mux, {65, msg::Data{{1}}}), "violation");  // a refused open is not in the table
  // The other side's opens do not wait for this side's streams.
  for (std::uint32_t s = 0x80000001; s <= 0x80000040; ++s) ASSERT_EQ(outcome(mux, {s, msg::Open{op::List{}}}), "");
  EXPECT_EQ(outcome(mux, {0x80000041, msg::Open{op::List{}}}), "refused 3");
  // Two full sides of 64; the two refused opens added nothing.
  EXPECT_EQ(mux.open_count(), 128u);

  // This frees one place on the lower side alone, so the upper side goes on refusing below.
  EXPECT_EQ(outcome(mux, {3, msg::Reset{1}}), "reset 1");
  EXPECT_EQ(mux.open_count(), 127u);                 // an ended stream leaves the table
  EXPECT_EQ(outcome(mux, {3, msg::Data{{1}}}), "");  // late, ignored
  EXPECT_EQ(outcome(mux, {0x80000041, msg::Open{op::List{}}}), "refused 3");
  EXPECT_EQ(outcome(mux, {65, msg::Open{op::Attach{}}}), "");  // the refused id was never taken
}

TEST(StreamTable, ATableOfEndedStreamsStaysEmpty) {
  Mux mux;
  // Far more streams than the limit of 64 pass through one side, so an open count that did not
  // fall on close would stop the loop at stream 65.
  for (std::uint32_t s = 1; s <= 10000; ++s) {
    ASSERT_EQ(outcome(mux, {s, msg::Open{op::Attach{}}}), "");
    ASSERT_EQ(outcome(mux, {s, msg::End{}}), "");
    ASSERT_EQ(outcome(mux, {s, msg::End{}}), "closed");
  }
  EXPECT_EQ(mux.open_count(), 0u);
  // The table is empty, yet 77 lies below the last id of 10000: it is the last id, not the table,
  // that remembers spent ids.
  EXPECT_EQ(outcome(mux, {77, msg::Open{op::Attach{}}}), "violation");  // ids still never come back
}

TEST(Reassembly, RebuildsRecordsWithinTheSessionBudget) {
  ReassemblyBudget budget(kMaxRecordBytes);
  FragmentAssembler a(budget);
  // A record of no bytes is valid: the start gives nothing yet, and the end gives an empty text
  // rather than no record.
  EXPECT_EQ(a.feed(msg::FragStart{0}).value(), std::nullopt);
  EXPECT_EQ(a.feed(msg::FragEnd{}).value()->text, "");

  ASSERT_TRUE(a.feed(msg::FragStart{5}).has_value());
  ASSERT_TRUE(a.feed(msg::Data{{'h', 'e'}}).has_value());
  ASSERT_TRUE(a.feed(msg::Data{{'l', 'l', 'o'}}).has_value());
  {
    auto record = a.feed(msg::FragEnd{}).value();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text, "hello");
    // Counted until whoever it is for has taken it.
    EXPECT_EQ(budget.used(), 5u);
    // The reservation travels with the hold. Moving it must neither release the five bytes nor
    // count them twice, and they come free when the holds go out of scope at the closing brace.
    ReassemblyBudget::Hold moved = std::move(record->hold);
    EXPECT_EQ(budget.used(), 5u);
  }
  EXPECT_EQ(budget.used(), 0u);

  struct Case {
    const char* what;
    std::vector<StreamMsg> messages;  // the last one fails
  };
  const Case failing[] = {
      {"one byte too many, at the chunk", {msg::FragStart{2}, msg::Data{{1}}, msg::Data{{1, 1}}}},
      {"one byte short, at the end", {msg::FragStart{2}, msg::Data{{1}}, msg::FragEnd{}}},
      {"not UTF-8", {msg::FragStart{1}, msg::Data{{0xff}}, msg::FragEnd{}}},
      {"data without a start", {msg::Data{{1}}}},
      {"a second start", {msg::FragStart{3}, msg::FragStart{3}}},
      {"over 64 MiB", {msg::FragStart{static_cast<std::uint32_t>(kMaxRecordBytes + 1)}}},
      {"another message", {msg::FragStart{3}, msg::Text{"x"}}},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.what);
    FragmentAssembler f(budget);
    // Runs all messages but the last, which have to succeed, so that the failure is tied to the
    // one under test.
    for (std::size_t i = 0; i + 1 < c.messages.size(); ++i) ASSERT_TRUE(f.feed(c.messages[i]).has_value());
    EXPECT_EQ(f.feed(c.messages.back()).error(), Error::ProtocolViolation);
    // A failure drops the half-built record and gives its reservation back at once. The cases
    // share one budget, so a leak in one would also show in those after it.
    EXPECT_FALSE(f.active());
    EXPECT_EQ(budget.used(), 0u);
  }
  FragmentAssembler whole(budget);
  // The limit itself is allowed, one byte more was refused above. This works only because the
  // failed cases left the budget empty.
  EXPECT_TRUE(whole.feed(msg::FragStart{static_cast<std::uint32_t>(kMaxRecordBytes)}).has_value());
}

TEST(Reassembly, TwoStreamsShareTheBudget) {
  ReassemblyBudget budget(kMaxRecordBytes);
  constexpr std::uint32_t k40MiB = 40u << 20;
  // Held by pointer so that the assembler can be destroyed in the middle of a record.
  auto first = std::make_unique<FragmentAssembler>(budget);
  FragmentAssembler second(budget);
  ASSERT_TRUE(first->feed(msg::FragStart{k40MiB}).has_value());
  // The declared size is reserved at the start, before any data: 40 + 40 MiB do not fit into 64.
  // This is a reached limit, not the violation that a record too large on its own gives.
  EXPECT_EQ(second.feed(msg::FragStart{k40MiB}).error(), Error::LimitReached);
  first.reset();  // the stream went away mid-record
  EXPECT_TRUE(second.feed(msg::FragStart{k40MiB}).has_value());
  // A whole record that nobody has read yet still counts.
  ASSERT_TRUE(second.feed(msg::Data{std::vector<std::uint8_t>(65536, 'a')}).has_value());
  // The remaining 24 MiB can be held in full although 64 KiB of data has arrived, because data
  // fills the reservation made at the start and is not counted again.
  auto unread = budget.hold(kMaxRecordBytes - k40MiB);
  ASSERT_TRUE(unread);
  // With the budget exactly full, even one byte is refused until a hold is released.
  EXPECT_FALSE(budget.hold(1));
  unread.reset();
  EXPECT_TRUE(budget.hold(1));

  // Reservations from several threads never pass the limit.
  ReassemblyBudget shared(1000);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        // Nothing is released here, so the 8000 attempts compete for one fixed total and most of
        // them must fail.
        if (shared.reserve(7)) granted++;
      }
    });
  }
  // The joins come before the totals are read, and before the locals that the threads use by
  // reference go away.
  for (auto& t : threads) t.join();
  // 1000 / 7 is 142 grants, or 994 bytes; the last six are too few for another. More grants would
  // mean that two threads had passed the check on the same free bytes.
  EXPECT_EQ(granted.load(), 1000 / 7);
  EXPECT_EQ(shared.used(), 7u * (1000 / 7));
}

}  // namespace
}  // namespace corvane::cloud::stream
