/*
 * Drives both ends of a cloud reply over an in-memory pair of streams, along with the attach,
 * upload, list and kill paths built on the same messages. A test plays one side by hand, sending a
 * script of messages or collecting what arrives, while the code under test runs on the other. Time
 * comes from a manual clock, so limits of minutes pass at once. Collecting ends when the other
 * side lets go of its stream, which is why the tests drop each share of the near end before they
 * compare what the far end received.
 */
#include "remote/op_reply.h"

#include <gtest/gtest.h>

#include <deque>

#include <fmt/format.h>

#include "remote/cloud_adapters.h"
#include "remote/listing.h"
#include "remote/proxy.h"
#include "remote/stream_pair.h"
#include "remote/ws_stream.h"
#include "runtime/manual_clock.h"
#include "runtime/test_loop.h"

namespace corvane::remote {
namespace {

using namespace std::chrono_literals;
namespace msg = cloud::stream::msg;
using cloud::stream::StreamMsg;
using testing::data_msg;
using testing::stream_pair;

// One line per message the far end received: "Head 200 'text/plain' 4",
// "Data 2", "End", "Reset 4", "Credit 262144", "Text hi".
std::string line(const StreamMsg& m) {
  if (const auto* h = std::get_if<msg::Head>(&m)) {
    return fmt::format("Head {} '{}' {}", h->status, h->content_type, h->length ? std::to_string(*h->length) : "-");
  }
  if (const auto* d = std::get_if<msg::Data>(&m)) return fmt::format("Data {}", d->bytes.size());
  if (std::holds_alternative<msg::End>(m)) return "End";
  if (const auto* r = std::get_if<msg::Reset>(&m)) return fmt::format("Reset {}", r->code);
  if (const auto* c = std::get_if<msg::Credit>(&m)) return fmt::format("Credit {}", c->bytes);
  if (const auto* t = std::get_if<msg::Text>(&m)) return "Text " + t->text;
  return "other";
}

// What a reader makes of a reply: "head: <error>", or the status, the
// Content-Type ("-" for none) and "body:<bytes>" or "error:<text>".
runtime::Awaitable<std::string> read_reply(std::shared_ptr<cloud::CloudStream> stream) {
  // The label "box" shows up in errors about the head, while errors from the body say "cloud"; the
  // expected texts below tell the two stages apart by it.
  auto head = co_await cloud_head(*stream, "box");
  if (!head) co_return "head:" + to_string(head.error());
  auto reply = from_cloud_headed(std::move(stream), *head);
  std::string type = "-";
  for (const auto& [name, value] : reply.headers) {
    if (name == "Content-Type") type = "'" + value + "'";
  }
  std::string body;
  for (;;) {
    // Pulls until the end or the first error. Pieces gathered before an error are dropped from the
    // result, so an error case shows only the status, the type and the error.
    auto piece = co_await reply.body->next();
    if (!piece) co_return fmt::format("{} {} error:{}", reply.status, type, to_string(piece.error()));
    if (!*piece) break;
    body += **piece;
  }
  co_return fmt::format("{} {} body:{}", reply.status, type, body);
}

using Piece = std::expected<std::optional<std::string>, RemoteError>;

// The size of a chunk that must have come; 0 (and a failure) otherwise.
template <class P>
std::size_t chunk_size(const P& piece) {
  // Takes either a bare piece, as a joined task gives it, or one still wrapped in the result of
  // run(); both are brought down to one pointer, null when the run gave nothing.
  const Piece* p = nullptr;
  if constexpr (std::is_same_v<P, Piece>) {
    p = &piece;
  } else {
    p = piece ? &*piece : nullptr;
  }
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns one.
  EXPECT_TRUE(p && *p && **p);
  return p && *p && **p ? (**p)->size() : 0;
}

class OpReplyTest : public ::testing::Test {
 protected:
  // Everything the far end received until the near end let go.
  std::vector<std::string> received(cloud::CloudStream& far) {
    std::vector<std::string> lines;
    for (;;) {
      // Stops at an empty run result or at the end of the stream. While something still holds the
      // other end, that end does not come, so callers drop it first.
      auto m = loop_.run(far.next());
      if (!m || !*m) return lines;
      lines.push_back(line(**m));
    }
  }

  runtime::ManualClock clock_;
  test::TestLoop loop_;
};

// Each case queues its whole script before the reader starts, so what is tested is the order of
// messages and not their timing.
TEST_F(OpReplyTest, ReaderTable) {
  const std::string down = "Can't reach remote profile 'cloud' at cloud: ";
  const std::string box = "Can't reach remote profile 'box' at cloud: ";
  struct Case {
    std::string name;
    std::vector<StreamMsg> script;
    bool close;  // the writer lets go after its script
    std::string want;
  };
  // Most error cases leave the writer's end open: the error has to come from the message itself
  // and not from the stream ending. Statuses 99, 100, 999 and 1000 stand on both sides of the
  // range that is kept. A control byte drops the Content-Type header altogether, shown as "-",
  // while an empty type is kept and shown as ''.
  const std::vector<Case> cases = {
      {"empty body", {msg::Head{200, "text/plain", 0}, msg::End{}}, false, "200 'text/plain' body:"},
      {"data past length 0",
       {msg::Head{200, "", 0}, data_msg("x")},
       false,
       "200 '' error:" + down + "the cloud body is longer than its declared length."},
      {"no length, credit skipped",
       {msg::Head{200, "a/b", std::nullopt}, data_msg("ab"), msg::Credit{5}, data_msg("c"), msg::End{}},
       false,
       "200 'a/b' body:abc"},
      {"short body",
       {msg::Head{200, "a/b", 5}, data_msg("abc"), msg::End{}},
       false,
       "200 'a/b' error:" + down + "the cloud body is shorter than its declared length."},
      {"reset 3 for a head", {msg::Reset{3}}, false, "head:box: the file is larger than that device's upload limit"},
      {"reset 5 for a head", {msg::Reset{5}}, false, "head:" + box + "cancelled."},
      {"data first", {data_msg("x")}, false, "head:" + box + "a cloud op reply must start with a Head."},
      {"credit first", {msg::Credit{1}}, false, "head:" + box + "a cloud op reply must start with a Head."},
      {"closed at once", {}, true, "head:" + box + "a cloud op reply must start with a Head."},
      {"second head",
       {msg::Head{200, "a/b", std::nullopt}, data_msg("a"), msg::Head{200, "a/b", std::nullopt}},
       false,
       "200 'a/b' error:" + down + "unexpected message in a cloud body."},
      {"closed in the body",
       {msg::Head{200, "a/b", std::nullopt}, data_msg("a")},
       true,
       "200 'a/b' error:" + down + "the cloud body ended before its End."},
      {"reset in the body",
       {msg::Head{200, "a/b", std::nullopt}, msg::Reset{4}},
       false,
       "200 'a/b' error:" + down + "internal error."},
      {"status 99", {msg::Head{99, "a/b", 0}, msg::End{}}, false, "500 'a/b' body:"},
      {"status 100", {msg::Head{100, "a/b", 0}, msg::End{}}, false, "100 'a/b' body:"},
      {"status 999", {msg::Head{999, "a/b", 0}, msg::End{}}, false, "999 'a/b' body:"},
      {"status 1000", {msg::Head{1000, "a/b", 0}, msg::End{}}, false, "500 'a/b' body:"},
      {"control byte in the type", {msg::Head{200, "text/\x01", 0}, msg::End{}}, false, "200 - body:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = stream_pair(clock_);
    for (const auto& m : c.script) {
      // Two results in one: whether the task finished on the loop, and whether the send itself
      // worked.
      auto sent = loop_.run(pair.far->send(m));
      EXPECT_TRUE(sent && *sent);
    }
    if (c.close) pair.far.reset();
    // The near end is moved in, so the reader holds it alone and lets go of it when it returns.
    auto got = loop_.run(read_reply(std::move(pair.near)));
    // "still waiting" shows up when the reader did not finish, which keeps a hang apart from a
    // wrong answer.
    EXPECT_EQ(got.value_or("still waiting"), c.want);
  }
}

// 300,000 bytes: one Credit, for the first 262,144, sent before the reader
// waits for the fifth chunk.
TEST_F(OpReplyTest, LongBodyReturnsOneCredit) {
  auto pair = stream_pair(clock_);
  const std::string body(300000, 'q');
  // The script holds seven messages: the Head, four chunks of 65,536 bytes, one of 37,856 and the
  // End. The first five are indexes 0 to 4.
  std::vector<StreamMsg> script{msg::Head{200, "application/octet-stream", body.size()}};
  for (std::size_t at = 0; at < body.size(); at += 65536)
    script.push_back(data_msg(std::string_view(body).substr(at, 65536)));
  script.push_back(msg::End{});
  // Four chunks first: the Credit must be out before the fifth arrives.
  for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(*loop_.run(pair.far->send(script[i])));
  auto head = loop_.run(cloud_head(*pair.near, "box"));
  ASSERT_TRUE(head && *head);
  auto reply = from_cloud_headed(pair.near, **head);
  std::size_t got = 0;
  // Four chunks make 262,144 bytes. The Credit is now owed but not sent, because it goes out with
  // the next pull.
  for (int i = 0; i < 4; ++i) got += chunk_size(loop_.run(reply.body->next()));
  // Spawned and not run to its end, since no fifth chunk is there yet. The poll lets the task send
  // its Credit and then wait for data.
  auto fifth = loop_.spawn(reply.body->next());
  loop_.poll();
  auto credit = loop_.run(pair.far->next());
  ASSERT_TRUE(credit && *credit);
  EXPECT_EQ(line(**credit), "Credit 262144");
  // The rest goes out only after the Credit was seen, which proves that the reader did not need
  // the fifth chunk to send it.
  for (std::size_t i = 5; i < script.size(); ++i) ASSERT_TRUE(*loop_.run(pair.far->send(script[i])));
  auto joined = loop_.join(fifth);
  ASSERT_TRUE(joined);
  got += chunk_size(std::move(*joined));
  for (;;) {
    auto piece = loop_.run(reply.body->next());
    ASSERT_TRUE(piece && *piece);
    // The End arrives as an empty piece. By then the declared length has been checked against all
    // 300,000 bytes.
    if (!**piece) break;
    got += (**piece)->size();
  }
  EXPECT_EQ(got, body.size());
  // The body shares the stream with pair.near, so both must go before received() can see the end.
  // Nothing more may have come: the last 37,856 bytes are too few for a second Credit.
  reply.body.reset();
  pair.near.reset();
  EXPECT_EQ(received(*pair.far), std::vector<std::string>{});
}

// Without a declared length another device could send without end: the
// reader stops past 16 MiB.
TEST_F(OpReplyTest, UndeclaredBodyIsCappedAt16MiB) {
  auto pair = stream_pair(clock_, 400);
  const std::string chunk(65536, 'z');
  ASSERT_TRUE(*loop_.run(pair.far->send(msg::Head{200, "text/plain", std::nullopt})));
  // 256 chunks of 65,536 bytes are exactly 16,777,216, the cap itself. The last of the 257 is the
  // one that must be refused.
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(*loop_.run(pair.far->send(data_msg(chunk))));
  auto reply = from_cloud_headed(pair.near, **loop_.run(cloud_head(*pair.near, "box")));
  std::uint64_t got = 0;
  std::string error;
  for (;;) {
    auto piece = *loop_.run(reply.body->next());
    if (!piece) {
      error = to_string(piece.error());
      break;
    }
    // An empty piece here would mean that the body ended normally, without the error this test
    // waits for.
    ASSERT_TRUE(*piece);
    got += (*piece)->size();
  }
  // Equal to the cap: everything up to it was handed out, and nothing of the chunk that crossed
  // it.
  EXPECT_EQ(got, kUndeclaredBodyCap);
  EXPECT_EQ(error, "Can't reach remote profile 'cloud' at cloud: the cloud body is longer than 16 MiB.");
  auto after = loop_.run(reply.body->next());  // nothing after the error
  EXPECT_TRUE(after && *after && !**after);
}

// Covers the two waits of a reader, for the Head and for a piece of the body. The error text tells
// which one ran out.
TEST_F(OpReplyTest, StalledRepliesTimeOut) {
  {
    auto pair = stream_pair(clock_);
    auto head = loop_.spawn(cloud_head(*pair.near, "box"));
    // Lets the task reach its wait before the clock moves, so that the limit is counted from here.
    loop_.poll();
    clock_.advance(119s);
    loop_.poll();
    // One second short of the limit the reader must still be waiting; the next second ends it.
    // Together they fix the limit at exactly 120 s.
    EXPECT_FALSE(head.is_finished());
    clock_.advance(1s);
    loop_.poll();
    auto got = loop_.join(head);
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(to_string(got->error()),
              "Can't reach remote profile 'box' at cloud: the device stalled before answering.");
  }
  {
    auto pair = stream_pair(clock_);
    ASSERT_TRUE(*loop_.run(pair.far->send(msg::Head{200, "a/b", std::nullopt})));
    auto reply = from_cloud_headed(pair.near, **loop_.run(cloud_head(*pair.near, "box")));
    // The Head is already read, so this wait has a limit of its own, and its error carries the
    // label "cloud" and not "box".
    auto piece = loop_.spawn(reply.body->next());
    loop_.poll();
    clock_.advance(120s);
    loop_.poll();
    auto got = loop_.join(piece);
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(to_string(got->error()),
              "Can't reach remote profile 'cloud' at cloud: the download stalled waiting for data.");
  }
}

// A local body given frame by frame; an empty optional is a failed read.
class Frames final : public ReplyBody {
 public:
  explicit Frames(std::deque<std::optional<std::string>> frames) : frames_(std::move(frames)) {}
  runtime::Awaitable<std::expected<std::optional<std::string>, std::string>> next() override {
    using Result = std::expected<std::optional<std::string>, std::string>;
    if (frames_.empty()) co_return Result{std::nullopt};
    auto f = std::move(frames_.front());
    frames_.pop_front();
    if (!f) co_return std::unexpected(std::string("disk gone"));
    co_return Result{std::move(*f)};
  }

 private:
  std::deque<std::optional<std::string>> frames_;
};

// Runs the writer against a far end that only collects, and compares the messages line by line.
TEST_F(OpReplyTest, WriterTable) {
  struct Case {
    std::string name;
    // Header texts as a route would give them, so that malformed ones can be tried; no value means
    // that the header is missing.
    std::optional<std::string> type, length;
    std::deque<std::optional<std::string>> frames;
    std::vector<std::string> want;
  };
  // In "longer than its length" the second frame would bring the count from 2 to 6, past 4, so the
  // Reset replaces it. In "cut in chunks" 150,000 bytes become 65,536 + 65,536 + 18,928, and the
  // empty frame after them adds no Data. A length with a stray letter, a minus or a value of 2^64
  // goes out as undeclared, shown as "-", and the body is still sent whole.
  const std::vector<Case> cases = {
      {"fits", "text/plain", "5", {"ab", "cde"}, {"Head 200 'text/plain' 5", "Data 2", "Data 3", "End"}},
      {"longer than its length", "text/plain", "4", {"ab", "cdef"}, {"Head 200 'text/plain' 4", "Data 2", "Reset 4"}},
      {"shorter than its length", "text/plain", "10", {"abc"}, {"Head 200 'text/plain' 10", "Data 3", "Reset 4"}},
      {"failed read",
       "text/plain",
       std::nullopt,
       {"abc", std::nullopt},
       {"Head 200 'text/plain' -", "Data 3", "Reset 4"}},
      {"cut in chunks",
       "a/b",
       std::nullopt,
       {std::string(150000, 'x'), ""},
       {"Head 200 'a/b' -", "Data 65536", "Data 65536", "Data 18928", "End"}},
      {"plus sign", "a/b", "+1", {"x"}, {"Head 200 'a/b' 1", "Data 1", "End"}},
      {"no number", "a/b", "1x", {"x"}, {"Head 200 'a/b' -", "Data 1", "End"}},
      {"minus", "a/b", "-1", {"x"}, {"Head 200 'a/b' -", "Data 1", "End"}},
      {"overflow", "a/b", "18446744073709551616", {}, {"Head 200 'a/b' -", "End"}},
      {"control byte in the type", "a\x01", "0", {}, {"Head 200 '' 0", "End"}},
      {"no type", std::nullopt, "0", {}, {"Head 200 '' 0", "End"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = stream_pair(clock_);
    LocalResponse r;
    r.content_type = c.type;
    r.content_length = c.length;
    // The frames are copied, because the cases are const and Frames uses up its queue.
    r.body = std::make_unique<Frames>(c.frames);
    // Checks only that the writer finished. It returns nothing, even when it ended in a Reset; the
    // outcome shows in the messages the far end got.
    EXPECT_TRUE(loop_.run(send_response(*pair.near, std::move(r))));
    // Lets go of the writer's end, so that received() comes to an end.
    pair.near.reset();
    EXPECT_EQ(received(*pair.far), c.want);
  }
}

// A reader gone mid-reply ends the writer quietly; it never waits on it.
TEST_F(OpReplyTest, WriterStopsWhenThePeerIsGone) {
  auto pair = stream_pair(clock_);
  pair.far.reset();
  // 200,000 bytes would take a Head and four chunks. That the call finishes at all is the result:
  // there is no error for the caller to see.
  EXPECT_TRUE(loop_.run(send_reply(*pair.near, 200, "text/plain", std::string(200000, 'x'))));
}

TEST_F(OpReplyTest, UploadErrorPrefersTheDevicesAnswer) {
  // Stands for the failure that stopped the upload. Its text is to appear only when the device
  // gives no answer of its own.
  const cloud::CloudError failed{cloud::CloudError::Relay{"waited 60s for credit"}};
  {
    auto pair = stream_pair(clock_);
    // The answer is waiting before the upload is reported as failed. Its status passes on as it
    // is: a refusal by the device is a reply, not an error.
    ASSERT_TRUE(*loop_.run(pair.far->send(msg::Head{413, "application/json", 2})));
    auto got = loop_.run(cloud_upload_error(pair.near, "box", failed));
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->status, 413u);
  }
  {
    // Here the far end stays open and silent, so the short limit for an answer has to run out
    // before the upload's own error is told.
    auto pair = stream_pair(clock_);
    auto task = loop_.spawn(cloud_upload_error(pair.near, "box", failed));
    loop_.poll();
    clock_.advance(2s);
    loop_.poll();
    auto got = loop_.join(task);
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(to_string(got->error()),
              "Can't reach remote profile 'box' at cloud: the upload stream closed: waited 60s for credit.");
  }
}

// Code 3 has a text of its own, which does not say that the device is out of reach. Codes without
// a name, such as 0 and 7, show their number.
TEST(ResetError, Texts) {
  const std::pair<std::uint16_t, std::string> cases[] = {
      {0, "Can't reach remote profile 'box' at cloud: reset 0."},
      {3, "box: the file is larger than that device's upload limit"},
      {4, "Can't reach remote profile 'box' at cloud: internal error."},
      {6, "Can't reach remote profile 'box' at cloud: protocol error."},
      {7, "Can't reach remote profile 'box' at cloud: reset 7."},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(to_string(reset_error(code, "box")), want) << code;
}

// The served side: text records become frames; End ends the source for
// good, and what follows it is left unread.
TEST_F(OpReplyTest, AttachHalves) {
  auto pair = stream_pair(clock_);
  for (StreamMsg m : {StreamMsg{msg::Text{"one"}}, StreamMsg{msg::Text{"two"}}, StreamMsg{msg::End{}},
                      StreamMsg{msg::Text{"three"}}}) {
    ASSERT_TRUE(*loop_.run(pair.far->send(std::move(m))));
  }
  AttachSource source(pair.near);
  EXPECT_EQ(*loop_.run(source.next()), std::optional<std::string>("one"));
  EXPECT_EQ(*loop_.run(source.next()), std::optional<std::string>("two"));
  EXPECT_EQ(*loop_.run(source.next()), std::nullopt);
  // Asked a second time, the source must still report the end. If it read on, it would return
  // "three".
  EXPECT_EQ(*loop_.run(source.next()), std::nullopt);
  // Reads the stream directly, past the source, to show that the record after End was left there.
  auto left = loop_.run(pair.near->next());
  ASSERT_TRUE(left && *left);
  EXPECT_EQ(line(**left), "Text three");

  AttachSink sink(pair.near);
  EXPECT_TRUE(*loop_.run(sink.send_text("hello")));
  // With the peer gone the sink has to report the failure, not swallow it. The text is that of a
  // reset with code 4.
  pair.far.reset();
  auto refused = *loop_.run(sink.send_text("again"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "stream reset: 4");
}

// A cloud account whose one device "desk" answers every op with the
// test's stream; the last op asked is kept.
const cloud::DeviceId kDesk{7};

// Hands out the same stream for each open, whichever device is asked for, so one instance serves
// one operation. It keeps a share of the stream: tests that read the far end to its finish have to
// drop the cloud too.
class RecordingCloud final : public CloudAccess {
 public:
  explicit RecordingCloud(std::shared_ptr<cloud::CloudStream> s) : stream_(std::move(s)) {}
  cloud::CloudState state() const override {
    return {cloud::CloudState::Active{{cloud::DeviceInfo{kDesk, "Desk", "1", std::nullopt}}, {}}};
  }
  // Differs from kDesk, so the device that is asked is not this one.
  std::optional<cloud::DeviceId> own_id() const override { return cloud::DeviceId{1}; }
  runtime::Awaitable<std::expected<std::shared_ptr<cloud::CloudStream>, cloud::CloudError>> open(
      const cloud::DeviceId&, cloud::stream::Op op) const override {
    asked = std::move(op);
    co_return stream_;
  }
  // Mutable because open() is const in the interface but has to record the op.
  mutable std::optional<cloud::stream::Op> asked;

 private:
  std::shared_ptr<cloud::CloudStream> stream_;
};

// The opener's side of an attach: texts both ways, a Reset or a stray
// message is a failure with its text, End the end; close() sends End.
TEST_F(OpReplyTest, CloudWsStreamOfTheOpener) {
  auto pair = stream_pair(clock_);
  auto cloud = std::make_shared<RecordingCloud>(pair.near);
  // From here on only the cloud, and later what dial() returns, hold the near end. Both are let go
  // before the last check.
  pair.near.reset();
  auto dialled = loop_.run(dial(Client{CloudClient{kDesk, cloud, "work"}}));
  ASSERT_TRUE(dialled && *dialled);
  EXPECT_TRUE(cloud->asked && std::holds_alternative<cloud::stream::op::Attach>(*cloud->asked));
  auto& ws = ***dialled;
  // All four messages are queued before the first receive(), and each must give one result, in
  // order.
  for (StreamMsg m :
       {StreamMsg{msg::Text{"hi"}}, StreamMsg{msg::Reset{6}}, StreamMsg{data_msg("x")}, StreamMsg{msg::End{}}}) {
    ASSERT_TRUE(*loop_.run(pair.far->send(std::move(m))));
  }
  std::vector<std::string> seen;
  // Goes on after an error on purpose: neither the Reset nor the stray Data keeps receive() from
  // delivering what follows it.
  for (int i = 0; i < 4; ++i) {
    auto got = *loop_.run(ws.receive());
    seen.push_back(!got ? "error: " + got.error() : *got ? "text: " + (*got)->data : "end");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"text: hi", "error: protocol error",
                                            "error: unexpected message on an attach stream", "end"}));
  // The peer's End closed only its own direction, so sending still works here.
  EXPECT_TRUE(*loop_.run(ws.send_text("hello")));
  EXPECT_TRUE(loop_.run(ws.close()));
  (**dialled).reset();
  cloud.reset();
  // The End in this list comes from close(), which must send it before the stream is dropped.
  EXPECT_EQ(received(*pair.far), (std::vector<std::string>{"Text hello", "End"}));
}

// An upload through the proxy to a device: the browser's pieces go out
// gathered into 64 KiB messages, the rest before End; the op carries the conversation, the name and
// only a printable content type; the device's answer passes on, and its
// refusal by size is a 413.
TEST_F(OpReplyTest, AnUploadGoesToTheDeviceInPiecesOfAtMost64KiB) {
  const util::Uuid convo = *util::Uuid::parse("6f9619ff-8b86-d011-b42d-00cf4fc964ff");
  struct Case {
    std::optional<std::string> type;
    std::string sent_type;
    std::vector<StreamMsg> answer;
    std::string want;
  };
  // The type with a control byte and the missing type both reach the device as an empty string,
  // yet the upload itself goes ahead.
  const std::vector<Case> cases = {
      {"text/plain; charset=utf-8",
       "text/plain; charset=utf-8",
       {msg::Head{200, "application/json", 2}, data_msg("{}"), msg::End{}},
       "200 {}"},
      {"text/\x01html", "", {msg::Head{200, "application/json", 2}, data_msg("{}"), msg::End{}}, "200 {}"},
      {std::nullopt, "", {msg::Reset{3}}, "413 work@desk: the file is larger than that device's upload limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent_type);
    auto pair = stream_pair(clock_);
    // The answer is queued before the upload starts, even the refusal. All the same the far end
    // must receive the whole body in each case, as the last check shows.
    for (StreamMsg m : c.answer) ASSERT_TRUE(*loop_.run(pair.far->send(std::move(m))));
    auto cloud = std::make_shared<RecordingCloud>(pair.near);
    pair.near.reset();
    auto [pieces, body] = runtime::bounded_channel<net::BodyPiece>(64);
    // 150,000 bytes in one piece and 40 pieces of 1,000 make 190,000. Sent in messages of 65,536
    // that is two full ones and 58,928, so the tail of the large piece shares a message with the
    // small ones.
    ASSERT_TRUE(pieces.try_send(std::string(150000, 'a')));
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(pieces.try_send(std::string(1000, 'b')));
    { [[maybe_unused]] auto sent_all = std::move(pieces); }
    // The block above destroys the sending half, which is how the body comes to its end after the
    // last piece.
    UploadRequest upload{convo, "notes.txt", c.type, 190000, std::move(body)};
    auto answer = loop_.run(post_upload(Client{CloudClient{kDesk, cloud, "work"}}, std::move(upload)));
    ASSERT_TRUE(answer);
    std::string got;
    if (*answer) {
      got = std::to_string((*answer)->status) + " ";
      for (;;) {
        auto piece = loop_.run((*answer)->body->next());
        // Peels three layers: the run finished, the piece is no error, the body is not at its end.
        if (!piece || !*piece || !**piece) break;
        got += ***piece;
      }
    } else {
      // A refusal arrives as an error without a status; this call chooses the one that the browser
      // would see.
      const ProxyResponse failed = failure_response(answer->error());
      got = std::to_string(failed.status) + " " + failed.body;
    }
    EXPECT_EQ(got, c.want);
    const auto* op = cloud->asked ? std::get_if<cloud::stream::op::Upload>(&*cloud->asked) : nullptr;
    ASSERT_TRUE(op);
    // The size in the op is the one given with the request, told to the device apart from the
    // pieces that follow.
    EXPECT_EQ(*op, (cloud::stream::op::Upload{convo.bytes(), "notes.txt", c.sent_type, 190000}));
    // A successful answer holds the stream through its body, and the cloud holds it too. With
    // either left, received() would not see the end.
    answer.reset();
    cloud.reset();
    EXPECT_EQ(received(*pair.far), (std::vector<std::string>{"Data 65536", "Data 65536", "Data 58928", "End"}));
  }
}

// A device's list and kill replies: gathered whole, 200 alone read, the
// reply strictly; everything else an error with its reason.
TEST_F(OpReplyTest, ADevicesListAndKillAreReadWhole) {
  const std::string desk = "Can't reach remote profile 'work@desk' at cloud: ";
  const std::string row = R"({"items":[{"id":"6f9619ff-8b86-d011-b42d-00cf4fc964ff","name":"n","profile":"work",)"
                          R"("updated_at":"2026-01-01T00:00:00+00:00","message_count":1,"model":"m",)"
                          R"("active":false,"running":false}]})";
  struct Case {
    std::string name;
    std::vector<StreamMsg> script;
    std::string want;
  };
  // The first case cuts the row after `{"items":`, nine characters that are no JSON by themselves,
  // so the chunks must be joined before they are read. For a status other than 200 the body's text
  // "no" does not appear in the error. The messages for a wrong length or a stray Head differ from
  // those of CloudBody, so the two readers cannot be mixed up here.
  const std::vector<Case> cases = {
      {"a row in two chunks",
       {msg::Head{200, "application/json", std::nullopt}, data_msg(row.substr(0, 9)), data_msg(row.substr(9)),
        msg::End{}},
       "1 rows"},
      {"another status",
       {msg::Head{500, "text/plain", std::nullopt}, data_msg("no"), msg::End{}},
       desk + "the device answered 500."},
      {"past its length",
       {msg::Head{200, "application/json", 2}, data_msg("{}{}")},
       desk + "the reply body exceeds its declared length."},
      {"short of its length",
       {msg::Head{200, "application/json", 9}, data_msg("{}"), msg::End{}},
       desk + "the reply body is shorter than its declared length."},
      {"a stray head",
       {msg::Head{200, "application/json", std::nullopt}, msg::Head{200, "", std::nullopt}},
       desk + "protocol fault in a cloud op body."},
      {"ended early",
       {msg::Head{200, "application/json", std::nullopt}},
       desk + "the cloud op stream ended before its End."},
      {"a duplicate key",
       {msg::Head{200, "application/json", std::nullopt}, data_msg(R"({"items":[],"items":[]})"), msg::End{}},
       "unexpected list reply: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = stream_pair(clock_);
    for (StreamMsg m : c.script) ASSERT_TRUE(*loop_.run(pair.far->send(std::move(m))));
    // Ends the writer's side after the script, which the "ended early" case needs: its reader gets
    // a Head and then the end of the stream.
    pair.far->close_send();
    auto cloud = std::make_shared<RecordingCloud>(pair.near);
    pair.near.reset();
    auto rows = loop_.run(list_remote(Client{CloudClient{kDesk, cloud, "work"}}));
    ASSERT_TRUE(rows);
    const std::string got = *rows ? std::to_string((*rows)->size()) + " rows" : to_string(rows->error());
    // An expected text that ends in ": " is only the start of the message. What follows it is the
    // JSON reader's own wording, which is not fixed here.
    if (c.want.ends_with(": ")) {
      EXPECT_NE(got.find(c.want), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
    EXPECT_TRUE(cloud->asked && std::holds_alternative<cloud::stream::op::List>(*cloud->asked));
  }

  const util::Uuid convo = *util::Uuid::parse("6f9619ff-8b86-d011-b42d-00cf4fc964ff");
  // A reason given by the device is a normal result of the kill, not an error: the outer layers
  // succeed and the innermost value is the text "busy".
  auto pair = stream_pair(clock_);
  for (StreamMsg m : {StreamMsg{msg::Head{200, "application/json", std::nullopt}},
                      StreamMsg{data_msg(R"({"error":"busy"})")}, StreamMsg{msg::End{}}}) {
    ASSERT_TRUE(*loop_.run(pair.far->send(std::move(m))));
  }
  auto cloud = std::make_shared<RecordingCloud>(pair.near);
  pair.near.reset();
  auto killed = loop_.run(kill_remote(Client{CloudClient{kDesk, cloud, "work"}}, convo));
  ASSERT_TRUE(killed && *killed);
  EXPECT_EQ(**killed, std::optional<std::string>("busy"));
  // The op carries nothing but the conversation's raw id bytes.
  EXPECT_EQ(cloud->asked, (std::optional<cloud::stream::Op>(cloud::stream::op::Kill{convo.bytes()})));
}

}  // namespace
}  // namespace corvane::remote
