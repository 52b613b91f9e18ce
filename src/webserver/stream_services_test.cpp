// The device side of Cloud Mode's streams, end to end in one process: a
// stream pair joins the test (playing the asking device, with the reply
// reader) to serve_stream over this server's real routes and stores.
#include "webserver/stream_services.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "content/image_cache.h"
#include "remote/op_reply.h"
#include "remote/stream_pair.h"
#include "runtime/manual_clock.h"
#include "runtime/task.h"
#include "runtime/test_runtime.h"
#include "storage/file_storage.h"
#include "testing/process_probe.h"
#include "testing/temp_dir.h"
#include "webserver/conversations.h"
#include "webserver/upload_routes.h"
#include "webserver/web_test_support.h"

namespace corvane::webserver {
namespace {

using namespace std::chrono_literals;
namespace msg = cloud::stream::msg;
namespace op = cloud::stream::op;
using cloud::stream::StreamMsg;
using remote::testing::data_msg;

// The image cache keeps what starts like a PNG.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

std::string line(const StreamMsg& m) {
  if (const auto* h = std::get_if<msg::Head>(&m)) return "Head " + std::to_string(h->status);
  if (const auto* r = std::get_if<msg::Reset>(&m)) return "Reset " + std::to_string(r->code);
  if (const auto* c = std::get_if<msg::Credit>(&m)) return "Credit " + std::to_string(c->bytes);
  if (std::holds_alternative<msg::Data>(m)) return "Data";
  if (std::holds_alternative<msg::End>(m)) return "End";
  return "other";
}

struct Reply {
  unsigned status = 0;
  std::string type;
  std::string body;
  std::string error;  // the head's or the body's
};

class StreamServicesTest : public test::RuntimeTest {
 protected:
  StreamServicesTest() : RuntimeTest(2) {
    auto opened = storage::FileStorage::open(dir_.path() / "conversations");
    storage_ = *opened;
    auto c = storage::Conversation::create("notes on tides", "or", "claude", "/tmp");
    EXPECT_TRUE(storage_->save(c));
    convo_ = c.id;
    image_ = images_.spill(kPng, "dot.png")->id;
    state_.upload_store = store_;
    state_.uploads = upload_routes(store_, images_);
    state_.conversations = [registry = registry_, storage = storage_](const Request& request) {
      return conversations_route(request, *registry, storage);
    };
    services_ = stream_services(state_);
  }

  // Starts serving `o` on a fresh stream; the test holds the other end.
  std::shared_ptr<cloud::CloudStream> serve(cloud::stream::Op o) {
    auto pair = remote::testing::stream_pair(clock_);
    (void)runtime::spawn(rt_.executor(), remote::serve_stream(services_, cloud::DeviceId{}, std::move(o), pair.near));
    return pair.far;
  }

  Reply read(std::shared_ptr<cloud::CloudStream> far) {
    return run([&]() -> runtime::Awaitable<Reply> {
      Reply r;
      auto head = co_await remote::cloud_head(*far, "desk");
      if (!head) {
        r.error = remote::to_string(head.error());
        co_return r;
      }
      auto reply = remote::from_cloud_headed(far, *head);
      r.status = reply.status;
      r.type = head->content_type;
      for (;;) {
        auto piece = co_await reply.body->next();
        if (!piece) {
          r.error = remote::to_string(piece.error());
          co_return r;
        }
        if (!*piece) co_return r;
        r.body += **piece;
      }
    }());
  }

  void send(cloud::CloudStream& far, StreamMsg m) {
    auto sent = run(far.send(std::move(m)));
    EXPECT_TRUE(sent) << sent.error().text();
  }

  std::string next_line(cloud::CloudStream& far) {
    auto m = run(far.next());
    return m ? line(*m) : "closed";
  }

  cloud::stream::ConversationId convo_id() const { return convo_.bytes(); }

  test::TempDir dir_;
  runtime::ManualClock clock_;
  test::FakeSessions sessions_;
  std::shared_ptr<SessionRegistry> registry_ = std::make_shared<SessionRegistry>(sessions_.factory());
  std::shared_ptr<storage::FileStorage> storage_;
  util::Uuid convo_;
  state::UploadStore store_{dir_.path() / "uploads", config::UploadsConfig{1, 10}};  // 1 MiB per file
  content::ImageCache images_{dir_.path() / "images"};
  std::string image_;
  WebState state_;
  std::shared_ptr<const remote::StreamServices> services_;
};

TEST_F(StreamServicesTest, ListsThisDevicesConversations) {
  const auto r = read(serve(op::List{}));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.type, "application/json");
  const auto json = nlohmann::json::parse(r.body, nullptr, false);
  ASSERT_TRUE(json.is_object()) << r.body;
  ASSERT_EQ(json["items"].size(), 1u);
  EXPECT_EQ(json["items"][0]["id"], convo_.to_string());
}

// Without session dependencies there is nothing to attach to and nothing
// to list.
TEST_F(StreamServicesTest, NoSessionsRefusesAttachAndListsNoProfiles) {
  auto attach = serve(op::Attach{});
  EXPECT_EQ(next_line(*attach), "Reset 1");
  const auto r = read(serve(op::Profiles{}));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "[]");
}

TEST_F(StreamServicesTest, GetTable) {
  const auto upload = [&](std::string id) { return op::Get{cloud::stream::target::Upload{convo_id(), std::move(id)}}; };
  struct Case {
    std::string name;
    cloud::stream::Op o;
    unsigned status;
    std::string type;
  };
  const std::vector<Case> cases = {
      // The dot goes out as %2E; the image route decodes it.
      {"image", op::Get{cloud::stream::target::Image{image_}}, 200, "image/png"},
      {"unknown image", op::Get{cloud::stream::target::Image{std::string(64, 'a') + ".png"}}, 404,
       "text/plain; charset=utf-8"},
      {"upload id no UUID", upload("nope"), 404, ""},
      {"unknown upload", upload("{67e55044-10b1-426f-9247-bb680e5fe0c8}"), 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read(serve(c.o));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.type, c.type);
    if (c.status == 200) {
      EXPECT_EQ(r.body, kPng);
    }
  }
}

// 300 kB up: one Credit after 262,144 bytes, then the attachment; and down
// again by its id written without hyphens.
TEST_F(StreamServicesTest, UploadsAndFetchesA300kBFile) {
  std::string body(300000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 251);
  auto far = serve(op::Upload{convo_id(), "tide table.bin", "application/octet-stream", body.size()});
  for (std::size_t at = 0; at < body.size(); at += 65536)
    send(*far, data_msg(std::string_view(body).substr(at, 65536)));
  send(*far, msg::End{});
  EXPECT_EQ(next_line(*far), "Credit 262144");
  const auto stored = read(far);
  ASSERT_EQ(stored.status, 200u) << stored.body << stored.error;
  const auto attachment = nlohmann::json::parse(stored.body, nullptr, false);
  ASSERT_TRUE(attachment.is_object()) << stored.body;
  auto id = util::Uuid::parse(attachment.value("id", ""));
  ASSERT_TRUE(id);
  std::string simple = id->to_string();
  std::erase(simple, '-');
  const auto fetched = read(serve(op::Get{cloud::stream::target::Upload{convo_id(), simple}}));
  EXPECT_EQ(fetched.status, 200u);
  EXPECT_EQ(fetched.error, "");
  EXPECT_TRUE(fetched.body == body) << fetched.body.size();
}

// The size limit (1 MiB here): a declared length over it is refused before
// any byte is read; a body without one is cut once it passes the limit,
// and the route's refusal says why, with a reset behind it that tells the
// peer to send no more.
TEST_F(StreamServicesTest, UploadLimit) {
  auto declared = serve(op::Upload{convo_id(), "big", "application/octet-stream", std::uint64_t{1048577}});
  EXPECT_EQ(next_line(*declared), "Reset 3");
  auto open = serve(op::Upload{convo_id(), "big", "application/octet-stream", std::nullopt});
  const std::string chunk(65536, 'b');
  for (int i = 0; i < 17; ++i) send(*open, data_msg(chunk));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(next_line(*open), "Credit 262144");
  const auto cut = read(open);
  EXPECT_EQ(cut.status, 413u);
  EXPECT_EQ(cut.body, R"({"error":"upload exceeds the configured max_file_mb"})");
  EXPECT_EQ(next_line(*open), "Reset 3");
  EXPECT_EQ(next_line(*open), "closed");
  // Nothing of the cut body is kept.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(store_.root, ec)) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

TEST_F(StreamServicesTest, UploadBodyFaults) {
  // No message for 120 s.
  auto stalled = serve(op::Upload{convo_id(), "a", "application/octet-stream", std::nullopt});
  send(*stalled, data_msg("some"));
  ASSERT_TRUE(test::eventually([&] { return clock_.sleepers() == 1; }, 10s));
  clock_.advance(120s);
  const auto late = read(stalled);
  EXPECT_EQ(late.status, 408u);
  EXPECT_EQ(late.body, R"({"error":"upload body stalled"})");
  EXPECT_EQ(next_line(*stalled), "Reset 5");
  // A Head has no place in a body.
  auto stray = serve(op::Upload{convo_id(), "a", "application/octet-stream", std::nullopt});
  send(*stray, data_msg("some"));
  send(*stray, msg::Head{200, "text/plain", std::nullopt});
  EXPECT_EQ(next_line(*stray), "Reset 6");
  // The route refuses the head at once: its answer whole, then a reset
  // behind it, and the body is not read.
  auto refused = serve(op::Upload{convo_id(), "a", "text/html", std::nullopt});
  send(*refused, data_msg("<p>"));
  const auto wrong_type = read(refused);
  EXPECT_EQ(wrong_type.status, 415u);
  EXPECT_EQ(wrong_type.body, R"({"error":"Content-Type must be application/octet-stream"})");
  EXPECT_EQ(next_line(*refused), "Reset 5");
  // A media type that cannot be a header value: the request cannot be built.
  auto broken = serve(op::Upload{convo_id(), "a", "text/\nplain", std::nullopt});
  EXPECT_EQ(next_line(*broken), "Reset 4");
}

}  // namespace
}  // namespace corvane::webserver
