/*
 * Checks the attach queue as plain data, with no actor or network: how records are split, when the
 * window holds them back, which sizes are refused and when a gate permit is returned. Most tests
 * fill a fresh state, call drain() to play the sender, and compare short descriptions of what came
 * out. Credit is added by hand, so each stop and restart of the queue falls at a known byte count.
 */
#include "cloud/sessions/attach_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/sessions/cloud_stream.h"

namespace corvane::cloud {
namespace {

namespace msg = stream::msg;
using stream::StreamMsg;

// Starts with a full window of 524288 bytes and an empty queue.
AttachState fresh() { return AttachState(stream::ReassemblyBudget(kAttachQueueLimit), {}); }

// Everything the window lets out now, popping completed records.
std::vector<StreamMsg> drain(AttachState& state) {
  std::vector<StreamMsg> out;
  // Ends when the queue is empty or the front does not fit the window; the two look the same here,
  // so tests check the queue or the window as well.
  while (auto next = next_record(state)) {
    out.push_back(next->msg);
    if (next->complete) pop_sent(state);
  }
  return out;
}

// Shows kind and size only; content is compared separately, in the byte-for-byte test.
std::string describe(const StreamMsg& m) {
  if (const auto* t = std::get_if<msg::Text>(&m)) return "text " + std::to_string(t->text.size());
  if (const auto* d = std::get_if<msg::Data>(&m)) return "data " + std::to_string(d->bytes.size());
  if (const auto* f = std::get_if<msg::FragStart>(&m)) return "start " + std::to_string(f->total);
  if (std::holds_alternative<msg::FragEnd>(m)) return "fragend";
  if (std::holds_alternative<msg::End>(m)) return "end";
  return "other";
}

std::vector<std::string> describe(const std::vector<StreamMsg>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(describe(m));
  return out;
}

TEST(AttachQueue, RecordsGoWholeUpTo256KiBAndInChunksAbove) {
  struct Case {
    std::size_t size;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {262144, {"text 262144"}},
      {262145, {"start 262145", "data 65536", "data 65536", "data 65536", "data 65536", "data 1", "fragend"}},
      // A fresh window lets eight chunks out, then waits for credit.
      {1000000,
       {"start 1000000", "data 65536", "data 65536", "data 65536", "data 65536", "data 65536", "data 65536",
        "data 65536", "data 65536"}},
  };
  for (const auto& c : cases) {
    auto state = fresh();
    // enqueue() returns a reset code on refusal, so an empty result means the record was accepted.
    ASSERT_FALSE(enqueue(state, msg::Text{std::string(c.size, 'x')}, std::nullopt));
    EXPECT_EQ(describe(drain(state)), c.sent) << c.size;
  }
}

TEST(AttachQueue, TheFragmentedRecordComesBackByteForByteOnceCreditArrives) {
  auto state = fresh();
  std::string record(1000000, '\0');
  // The pattern repeats every 23 bytes, which does not divide 65536, so each full chunk starts 9
  // letters further on and swapped chunks would show.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>('a' + i % 23);
  ASSERT_FALSE(enqueue(state, msg::Text{record}, std::nullopt));
  EXPECT_EQ(state.queued_bytes, 1000000u);
  stream::FragmentAssembler assembler{stream::ReassemblyBudget(kAttachQueueLimit)};
  std::optional<std::string> rebuilt;
  // The first round lets out eight chunks, 524288 bytes. After credit, the second sends seven more
  // and a last one of 16960, then the end. The limit of four rounds only stops a broken queue from
  // looping forever.
  for (int round = 0; round < 4 && !rebuilt; ++round) {
    for (auto& m : drain(state)) {
      auto fed = assembler.feed(m).value();
      if (fed) rebuilt = std::move(fed->text);
    }
    add_credit(state, kAttachWindow);
  }
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(*rebuilt, record);
  EXPECT_EQ(state.queued_bytes, 0u);
  EXPECT_TRUE(state.queue.empty());
}

TEST(AttachQueue, WholeRecordsWaitForTheWindowAndAnEndWaitsBehindThem) {
  auto state = fresh();
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(enqueue(state, msg::Text{std::string(200000, 'r')}, std::nullopt));
  ASSERT_FALSE(enqueue(state, msg::End{}, std::nullopt));
  // Two records spend 400000 of 524288. The end costs nothing, yet it stays queued behind the
  // third record.
  EXPECT_EQ(describe(drain(state)), (std::vector<std::string>{"text 200000", "text 200000"}));
  EXPECT_EQ(state.window, 124288u);
  add_credit(state, 70000);
  EXPECT_TRUE(drain(state).empty());  // 194288 is not enough for the third
  // Brings the window to exactly 200000, so the third record takes it to 0 and the free end still
  // follows.
  add_credit(state, 5712);
  EXPECT_EQ(describe(drain(state)), (std::vector<std::string>{"text 200000", "end"}));
  // Credit never raises the window past its ceiling.
  add_credit(state, 0xffffffffu);
  EXPECT_EQ(state.window, kAttachWindow);
  pop_sent(state);  // empty: nothing happens
  EXPECT_EQ(state.queued_bytes, 0u);
}

TEST(AttachQueue, RefusesOversizedChunksAndAQueueOver64MiB) {
  auto state = fresh();
  EXPECT_FALSE(enqueue(state, msg::Data{std::vector<std::uint8_t>(65536)}, std::nullopt));
  // Refused before anything is queued or charged, so the single pop below empties the queue again.
  EXPECT_EQ(enqueue(state, msg::Data{std::vector<std::uint8_t>(65537)}, std::nullopt), 6);
  pop_sent(state);
  // This record is over the limit by itself. The refusals after the next line come from the total,
  // since a record of exactly the limit leaves no room for even one byte.
  EXPECT_EQ(enqueue(state, msg::Text{std::string(kAttachQueueLimit + 1, 'z')}, std::nullopt), 3);
  ASSERT_FALSE(enqueue(state, msg::Text{std::string(kAttachQueueLimit, 'z')}, std::nullopt));
  EXPECT_EQ(enqueue(state, msg::Text{"x"}, std::nullopt), 3);
  EXPECT_EQ(enqueue(state, msg::Data{{1}}, std::nullopt), 3);
  EXPECT_FALSE(enqueue(state, msg::End{}, std::nullopt));  // costs nothing
  EXPECT_EQ(state.queue.size(), 2u);
  // Popping without next_record() works too: the charge is taken from the record's size, not from
  // what was sent.
  pop_sent(state);
  EXPECT_FALSE(enqueue(state, msg::Text{"x"}, std::nullopt));
}

TEST(AttachQueue, AQueuedRecordHoldsItsGatePermitUntilPopped) {
  // The gate starts with no permits, so available() counts exactly those given back by the
  // GatePermit objects made here.
  auto gate = std::make_shared<Permits>(0);
  auto state = fresh();
  ASSERT_FALSE(enqueue(state, msg::Text{"hello"}, GatePermit(gate)));
  EXPECT_EQ(gate->available(), 0u);
  // Handing out the record, even as complete, leaves the permit with the queue's front element.
  ASSERT_TRUE(next_record(state));
  EXPECT_EQ(gate->available(), 0u);
  pop_sent(state);
  EXPECT_EQ(gate->available(), 1u);
  // A refused message gives its permit back at once.
  EXPECT_EQ(enqueue(state, msg::Data{std::vector<std::uint8_t>(65537)}, GatePermit(gate)), 6);
  EXPECT_EQ(gate->available(), 2u);
}

}  // namespace
}  // namespace corvane::cloud
