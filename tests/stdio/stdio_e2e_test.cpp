// The built `corvane --stdio` from the outside: JSON lines piped in, the
// answers read back, with the fake provider standing in for the model.
// Every run gets a fresh home and XDG folders and nothing else of this
// machine's environment.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "stdio_fixture.h"
#include "storage/file_storage.h"
#include "storage/patch_journal.h"
#include "ui/app_state.h"
#include "util/file.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using protocol::OutboundMessage;
using namespace std::chrono_literals;

class StdioE2e : public StdioSessionTest {
 protected:
  // Runs one session with `script` on its input.
  Ran run(std::string script, std::chrono::milliseconds limit = 30s) {
    return run_program_with_input(CORVANE_BIN, {"--stdio"}, env_, work_, std::move(script), limit);
  }
};

TEST_F(StdioE2e, ReadyModelsStateAndShutdownExitsZero) {
  const auto ran = run("{\"type\":\"shutdown\"}\n");
  ASSERT_FALSE(ran.timed_out) << ran.err;
  EXPECT_EQ(ran.status, 0) << ran.err;
  const auto lines = lines_of(ran.out);
  ASSERT_GE(lines.size(), 3u) << ran.out;
  EXPECT_EQ(lines[0], R"({"type":"ready","v":1})");
  EXPECT_EQ(
      lines[1],
      R"({"type":"models_available","active":"fast","models":[{"alias":"fast","provider_name":"fake","model_name":"fake-model","context_size":32000}]})");
  const auto states = of_kind<OutboundMessage::State>(messages(ran));
  ASSERT_FALSE(states.empty());
  EXPECT_FALSE(states.front().messages_from);
  EXPECT_TRUE(states.back().state->exit_requested);
  EXPECT_EQ(fake_->requests().size(), 0u);
}

TEST_F(StdioE2e, AChatTurnIsSeenInTheStateLines) {
  fake_->push(fake_provider::Reply::message("Hello from the fake model", 12, 5));
  fake_->push(fake_provider::Reply::message("A title"));  // should the session ask for one
  const auto ran = run("{\"type\":\"send_message\",\"text\":\"hi there\"}\n{\"type\":\"shutdown\"}\n");
  ASSERT_FALSE(ran.timed_out) << ran.err;
  EXPECT_EQ(ran.status, 0) << ran.err;
  const auto states = of_kind<OutboundMessage::State>(messages(ran));
  bool running = false, user = false, reply = false;
  for (const auto& s : states) {
    running |= s.state->is_running;
    for (const auto& row : s.state->chat.messages) {
      user |= row.content == "hi there";
      reply |= row.content == "Hello from the fake model";
    }
  }
  EXPECT_TRUE(running);
  EXPECT_TRUE(user);
  EXPECT_TRUE(reply);
  ASSERT_FALSE(states.empty());
  EXPECT_FALSE(states.back().state->is_running);
  ASSERT_GE(fake_->requests().size(), 1u);
  EXPECT_NE(fake_->requests()[0].body.find("hi there"), std::string::npos);
}

// Each state line carries the whole chat, so a turn's steps that belong
// together go out as one state: the user's row with the turn running and
// nothing queued; the reply with its figures, the turn ended and its
// closing row. No line shows the one without the other.
TEST_F(StdioE2e, ATurnsStepsThatBelongTogetherAreOneState) {
  fake_->set_responder([](const fake_provider::RecordedRequest& request) {
    if (request.body.find("Given this conversation") != std::string::npos)
      return fake_provider::Reply::message("A title");
    return fake_provider::Reply::message("The reply", 12, 5);
  });
  const auto ran = run("{\"type\":\"send_message\",\"text\":\"hi there\"}\n{\"type\":\"shutdown\"}\n");
  ASSERT_FALSE(ran.timed_out) << ran.err;
  EXPECT_EQ(ran.status, 0) << ran.err;
  const auto states = of_kind<OutboundMessage::State>(messages(ran));
  bool saw_user = false, saw_reply = false;
  for (const auto& s : states) {
    const ui::AppState& state = *s.state;
    bool user = false, reply = false, closed = false;
    for (const auto& row : state.chat.messages) {
      user |= row.content == "hi there";
      reply |= row.content == "The reply";
      closed |= row.content.starts_with("worked for ");
    }
    if (user && !reply) {
      EXPECT_TRUE(state.is_running);
      EXPECT_EQ(state.pending_input_count, 0u);
      EXPECT_EQ(state.stats.total_api_calls, 0u);
    }
    if (reply && !saw_reply) {  // later ones belong to the shutdown command
      EXPECT_FALSE(state.is_running);
      EXPECT_TRUE(closed);
      EXPECT_GE(state.stats.total_api_calls, 1u);
      EXPECT_GE(state.stats.total_output_tokens, 5u);
    }
    saw_user |= user;
    saw_reply |= reply;
  }
  EXPECT_TRUE(saw_user);
  EXPECT_TRUE(saw_reply);
}

// The history of earlier turns is kept between model calls with the text
// each message was written as, and the idle session writes it ahead. So
// each request must start with the items of the one before, byte for byte:
// the newest turn's were written afresh then, and come from what was kept
// now.
TEST_F(StdioE2e, EachRequestStartsWithTheItemsOfTheOneBefore) {
  const std::vector<std::string> replies = {"First \"answer\" – ünïcode\\n", "Second answer\twith a tab",
                                            "Third answer"};
  // Title requests come whenever the session starts them; turns get the
  // replies in order.
  auto turns = std::make_shared<std::atomic<std::size_t>>(0);
  fake_->set_responder([replies, turns](const fake_provider::RecordedRequest& request) {
    if (request.body.find("Given this conversation") != std::string::npos) {
      return fake_provider::Reply::message("A title");
    }
    return fake_provider::Reply::message(replies[std::min(turns->fetch_add(1), replies.size() - 1)], 12, 5);
  });
  std::string script;
  for (const char* prompt : {"one", "two \\\"quoted\\\"", "three"}) {
    script += std::string(R"({"type":"send_message","text":")") + prompt + "\"}\n";
  }
  const auto ran = run(script + "{\"type\":\"shutdown\"}\n");
  ASSERT_FALSE(ran.timed_out) << ran.err;
  EXPECT_EQ(ran.status, 0) << ran.err;
  // The items of each turn's request, as text (title requests left out).
  std::vector<std::string> items;
  for (const auto& request : fake_->requests()) {
    if (request.body.find("Given this conversation") != std::string::npos) continue;
    const auto from = request.body.find(R"("input":[)");
    const auto to = request.body.rfind(R"(],"tools":[)");
    ASSERT_NE(from, std::string::npos) << request.body;
    ASSERT_NE(to, std::string::npos) << request.body;
    items.push_back(request.body.substr(from + 9, to - from - 9));
  }
  ASSERT_EQ(items.size(), 3u);
  for (std::size_t i = 1; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(items[i].starts_with(items[i - 1] + ",")) << items[i - 1] << "\n" << items[i];
  }
  EXPECT_NE(items[2].find(R"(First \"answer\" – ünïcode\\n)"), std::string::npos) << items[2];
}

// Once a conversation is on disk, a turn's saves rewrite only what it adds,
// in place, through the journal beside the file; and a save that a crash
// cut short while it patched the file is completed when the program next
// starts, so the conversation opens with what that save held.
TEST_F(StdioE2e, SavesPatchTheFileOnDiskAndOneCutShortIsCompletedAtTheNextStart) {
  fake_->set_responder([](const fake_provider::RecordedRequest& request) {
    if (request.body.find("Given this conversation") != std::string::npos) {
      return fake_provider::Reply::message("A title");
    }
    return fake_provider::Reply::message(request.body.find("second") != std::string::npos ? "Reply two" : "Reply one");
  });
  const auto ran = run(R"({"type":"send_message","text":"first"})"
                       "\n"
                       R"({"type":"send_message","text":"second"})"
                       "\n{\"type\":\"shutdown\"}\n");
  ASSERT_FALSE(ran.timed_out) << ran.err;
  ASSERT_EQ(ran.status, 0) << ran.err;

  const fs::path dir = home_ / "data" / "corvane" / "conversations";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (storage::is_conversation_file_name(entry.path().filename().string())) files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1u);
  const fs::path file = files[0];
  const fs::path journal = storage::patch_journal_of(file);
  ASSERT_TRUE(fs::exists(journal)) << "no save patched the file";
  EXPECT_EQ(fs::file_size(journal), 0u);
  auto store = storage::FileStorage::open(dir);
  ASSERT_TRUE(store) << store.error().full();
  const auto id = util::Uuid::parse(file.stem().string());
  ASSERT_TRUE(id);
  auto stored = (*store)->load(*id);
  ASSERT_TRUE(stored) << stored.error().full();
  std::vector<std::string> contents;
  for (const auto& message : stored->messages) {
    if (const auto* a = std::get_if<storage::Message::Assistant>(&message.value)) contents.push_back(a->content);
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"Reply one", "Reply two"}));

  // A save that had written its journal and half the file when the power went.
  storage::Conversation next = *stored;
  next.messages.push_back(
      storage::Message{storage::Message::Assistant{"Reply kept by the journal", false, {}, {}, next.updated_at, {}}});
  next.metadata.message_count += 1;
  const std::string old_text = util::read_file(file, 1 << 24).value();
  const std::string new_text = storage::to_pretty_json(next);
  util::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  const auto identity = storage::identity_of(fd.get());
  ASSERT_TRUE(identity);
  std::ofstream(journal, std::ios::binary | std::ios::trunc)
      << storage::encode_patch_journal(*identity, storage::FilePatch{{{0, new_text}}, new_text.size()});
  {
    std::fstream torn(file, std::ios::binary | std::ios::in | std::ios::out);
    torn << new_text.substr(0, old_text.size() - 10);  // the new message begun over the old end
  }
  ASSERT_FALSE(storage::parse_conversation(util::read_file(file, 1 << 24).value()));

  const auto resumed =
      run(R"({"type":"send_message","text":"/load )" + id->to_string() + "\"}\n{\"type\":\"shutdown\"}\n");
  ASSERT_FALSE(resumed.timed_out) << resumed.err;
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  bool shown = false;
  for (const auto& s : of_kind<OutboundMessage::State>(messages(resumed))) {
    for (const auto& row : s.state->chat.messages) shown |= row.content == "Reply kept by the journal";
  }
  EXPECT_TRUE(shown) << resumed.err;
  EXPECT_EQ(fs::file_size(journal), 0u);
}

TEST_F(StdioE2e, ListingsAreAnswered) {
  const auto ran = run("{\"type\":\"list_dir\",\"path\":\"" + work_ +
                       "\"}\n{\"type\":\"request_conversations\"}\n{\"type\":\"request_recent_dirs\"}\n"
                       "{\"type\":\"list_dir\",\"path\":\"/no/such/dir\"}\n{\"type\":\"shutdown\"}\n");
  ASSERT_FALSE(ran.timed_out) << ran.err;
  EXPECT_EQ(ran.status, 0) << ran.err;
  const auto all = messages(ran);
  const auto listings = of_kind<OutboundMessage::DirListing>(all);
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[0].path, work_);
  ASSERT_EQ(listings[0].entries.size(), 1u);
  EXPECT_EQ(listings[0].entries[0], (protocol::DirEntryWire{"src", true, work_ + "/src"}));
  EXPECT_FALSE(listings[0].error);
  EXPECT_EQ(listings[1].path, "/no/such/dir");
  ASSERT_TRUE(listings[1].error);
  EXPECT_TRUE(listings[1].error->starts_with("cannot resolve `/no/such/dir`: ")) << *listings[1].error;
  const auto lists = of_kind<OutboundMessage::ConversationsList>(all);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_FALSE(lists[0].error);
  EXPECT_EQ(of_kind<OutboundMessage::RecentDirs>(all).size(), 1u);
  EXPECT_TRUE(of_kind<OutboundMessage::Error>(all).empty());
}

TEST_F(StdioE2e, AMalformedLineGetsOneErrorAndTheSessionGoesOn) {
  const auto ran = run("hello\n\n   \n{\"type\":\"list_dir\",\"path\":\"/\"}\r\n{\"type\":\"attach\"}\n"
                       "\xFF\xFE{}\n{\"type\":\"shutdown\"}\n");
  ASSERT_FALSE(ran.timed_out) << ran.err;
  EXPECT_EQ(ran.status, 0) << ran.err;
  const auto all = messages(ran);
  const auto errors = of_kind<OutboundMessage::Error>(all);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].message, "invalid inbound JSON: expected value at line 1 column 1");
  EXPECT_TRUE(errors[1].message.starts_with("invalid inbound JSON: the line is not valid UTF-8")) << errors[1].message;
  EXPECT_EQ(of_kind<OutboundMessage::DirListing>(all).size(), 1u);  // read after the bad line
}

TEST_F(StdioE2e, TheEndOfInputAloneDoesNotEndIt) {
  const auto ran = run("{\"type\":\"list_dir\",\"path\":\"/\"}\n", 1500ms);
  EXPECT_TRUE(ran.timed_out);
  EXPECT_EQ(of_kind<OutboundMessage::DirListing>(messages(ran)).size(), 1u);
}

}  // namespace
}  // namespace corvane::e2e
