/*
 * Checks how chat rows become the messages a model gets, from the pure conversion up to the
 * manager's history, prompt and resumption views. Small builders make rows, the code under test
 * converts them, and describe() flattens the messages into short strings that the tests compare
 * whole, so an extra, missing or misplaced part shows up as a difference. The attachment tests put
 * real files in a temporary folder, because images are read from disk while converting. The last
 * test compares request bodies instead, since a history kept from earlier calls may hold text
 * already written by a client.
 */
#include "state/model_history.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "llm/anthropic.h"
#include "llm/openai_responses.h"
#include "state/state_manager.h"
#include "state/state_test_fixture.h"
#include "util/base64.h"

namespace corvane::state {
namespace {

namespace fs = std::filesystem;
using storage::MessageSource;
using storage::ThinkingBlock;
using ui::ChatMessage;
using ui::MessageRole;

// ---- Row builders and a compact description of model messages ------------

ChatMessage user(std::string text) {
  ChatMessage row;
  row.role = MessageRole::User;
  row.content = std::move(text);
  return row;
}

// Without a response id the row is sent as a message of its own; rows given the same id are merged
// into one assistant message.
ChatMessage agent(std::string text, std::optional<std::uint64_t> response = {},
                  std::vector<ThinkingBlock> thinking = {}) {
  ChatMessage row;
  row.role = MessageRole::Agent;
  row.content = std::move(text);
  row.response_id = response;
  row.thinking = std::move(thinking);
  return row;
}

ChatMessage call(std::string name, std::optional<std::string> args, std::optional<std::string> id,
                 std::optional<std::uint64_t> response = {}, std::vector<ThinkingBlock> thinking = {}) {
  // The factory needs a string, so absent arguments go in as empty text; the next assignment then
  // puts the optional itself into the row, so that a call without arguments stays distinct from
  // one with empty arguments.
  ChatMessage row = ChatMessage::tool_call(std::move(name), args.value_or(""), std::move(id));
  row.tool_args = std::move(args);
  row.response_id = response;
  row.thinking = std::move(thinking);
  return row;
}

ChatMessage result(std::string name, std::optional<std::string> id, std::string text) {
  // The arguments are fixed at "{}" because no test here looks at those of a result row; pairing
  // goes by the call id.
  return ChatMessage::tool_result_row(std::move(name), "{}", std::move(text), std::move(id));
}

ChatMessage summary(std::string text) {
  ChatMessage row;
  row.role = MessageRole::Summary;
  row.content = std::move(text);
  return row;
}

ChatMessage system(std::string text) {
  ChatMessage row;
  row.role = MessageRole::System;
  row.content = std::move(text);
  return row;
}

ChatMessage compacted(ChatMessage row) {
  // Takes the row by value and hands it back, so it can wrap any builder inside a row list, as in
  // compacted(agent("old reply")).
  row.compacted = true;
  return row;
}

ChatMessage from_sub_agent(ChatMessage row) {
  row.source = MessageSource::sub_agent("researcher");
  return row;
}

// Visitor with one overload for each kind of part the tests meet. Each string begins with a tag of
// its own, so a part of the wrong kind cannot pass for the expected one even when its text is the
// same.
struct Describe {
  std::string operator()(const llm::Text& t) const { return "text:" + t.text; }
  std::string operator()(const llm::Image& i) const { return "image:" + i.media_type + ":" + i.data; }
  std::string operator()(const llm::ToolResult& r) const { return "result:" + r.id + "=" + llm::tool_result_text(r); }
  std::string operator()(const llm::ToolCall& c) const { return "call:" + c.id + ":" + c.name + c.arguments; }
  std::string operator()(const llm::Reasoning& r) const {
    std::string out = "reason";
    for (const auto& item : r.items) {
      // Items run together without a separator of their own: a signed block gives
      // "reason:plan/sig", a redacted one "reason:redacted=opaque". The slash appears only when a
      // signature is set, so a lost signature changes the string.
      out += item.kind == llm::ReasoningItem::Kind::Redacted ? ":redacted=" : ":";
      out += item.text;
      if (item.signature) out += "/" + *item.signature;
    }
    return out;
  }
};

// "U[text:hi]", "A[text:done|call:c1:bash{}]".
std::string describe(const llm::Message& message) {
  std::string out;
  auto parts = [&](const auto& content) {
    for (const auto& part : content) {
      // The opening "U[" or "A[" is two characters long, so a longer string means that a part was
      // already written and a separator is due. For two parts: "U[" gets "text:a" without a bar,
      // then "|text:b".
      if (out.size() > 2) out += "|";
      out += std::visit(Describe{}, part);
    }
  };
  if (const auto* u = message.as_user()) {
    out = "U[";
    parts(u->content);
  } else {
    // Whatever is not a user message is taken to be an assistant one; the two letters are the only
    // roles the expected strings know.
    out = "A[";
    parts(message.as_assistant()->content);
  }
  return out + "]";
}

std::vector<std::string> describe(const std::vector<llm::Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(describe(m));
  return out;
}

// For rows without attachments, which need no file; the folder is not meant to exist.
const UploadStore kNoUploads{"/nonexistent-uploads", {}};

// ---- Pure conversion -------------------------------------------------------

TEST(ModelHistory, ConversionTable) {
  // The three blocks differ in what a provider can verify: a signature, an empty signature, and
  // redacted data. With wire_reasoning on, the first and third are sent and the second is left
  // out.
  const ThinkingBlock signed_block = ThinkingBlock::thinking("plan", "sig");
  const ThinkingBlock unsigned_block = ThinkingBlock::thinking("musing", "");
  const ThinkingBlock redacted = ThinkingBlock::redacted("opaque");
  struct Case {
    const char* name;
    std::vector<ChatMessage> rows;
    bool wire_reasoning;
    std::vector<std::string> want;
  };
  // Each case lists rows, the reasoning switch and the messages wanted in order. Blank text
  // depends on the response id: rows "  \n" and "lost" of response 6 give no message at all, since
  // the blank reply has used up the response's one chance to speak, while " " without an id is
  // sent as it is. For arguments, "  [1]  " is one JSON value and comes out as [1], but {"a":1}
  // followed by more text is not and becomes {}.
  const Case cases[] = {
      {"one response: text and calls in one message, each result in its own",
       {agent("Checking.", 1), call("bash", R"({"cmd":"ls"})", "c1", 1), call("file_read", "{}", "c2", 1),
        result("bash", "c1", "a b"), result("file_read", "c2", "text")},
       false,
       {R"(A[text:Checking.|call:c1:bash{"cmd":"ls"}|call:c2:file_read{}])", "U[result:c1=a b]", "U[result:c2=text]"}},
      {"the same rows without response ids go one message each",
       {agent("Checking."), call("bash", R"({"cmd":"ls"})", "c1"), call("file_read", "{}", "c2"),
        result("bash", "c1", "a b"), result("file_read", "c2", "text")},
       false,
       {"A[text:Checking.]", R"(A[call:c1:bash{"cmd":"ls"}])", "A[call:c2:file_read{}]", "U[result:c1=a b]",
        "U[result:c2=text]"}},
      {"a new response id starts a new message; results stay with the response before them",
       {call("bash", "{}", "c1", 1), result("bash", "c1", "one"), call("bash", "{}", "c2", 2),
        result("bash", "c2", "two"), agent("Both ran.", 3)},
       false,
       {"A[call:c1:bash{}]", "U[result:c1=one]", "A[call:c2:bash{}]", "U[result:c2=two]", "A[text:Both ran.]"}},
      {"reasoning of every row of the response comes first, only blocks that can be verified",
       {agent("Let me look.", 4, {unsigned_block, signed_block}), call("bash", "{}", "c1", 4, {redacted}),
        result("bash", "c1", "ok")},
       true,
       {"A[reason:plan/sig|reason:redacted=opaque|text:Let me look.|call:c1:bash{}]", "U[result:c1=ok]"}},
      {"no reasoning is sent without wire_reasoning",
       {agent("Let me look.", 4, {signed_block, redacted})},
       false,
       {"A[text:Let me look.]"}},
      {"only the first reply of a response speaks, even a blank one; alone it adds nothing",
       {agent("first", 5), agent("later", 5), agent("  \n", 6), agent("lost", 6)},
       false,
       {"A[text:first]"}},
      {"a blank reply without a response id is still sent", {agent(" ")}, false, {"A[text: ]"}},
      {"arguments that are not one JSON value become {}; no call id: the tool's name",
       {call("bash", "not json", std::nullopt, 7), call("bash", R"({"a":1} trailing)", "c2", 7),
        call("think", std::nullopt, "c3", 7), call("x", "  [1]  ", "c4", 7)},
       false,
       {"A[call:bash:bash{}|call:c2:bash{}|call:c3:think{}|call:c4:x[1]]"}},
      {"user rows, summaries and results that follow no assistant row",
       {user("hi"), summary("Earlier: the build was fixed."), result("bash", "c9", "late"), system("ℹ shown only")},
       false,
       {"U[text:hi]", "U[text:[Conversation summary] Earlier: the build was fixed.]", "U[result:c9=late]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Converts the rows directly, without sanitize_tool_pairs, which is why the lone result c9 in
    // the last case survives. Vision is off throughout, as no row here has an attachment.
    EXPECT_EQ(describe(convert_history_to_model(c.rows, c.wire_reasoning, false, kNoUploads)), c.want);
  }
}

TEST(ModelHistory, ToolPairsAreMadeWhole) {
  // Nine rows go in and nine come out, but not the same ones: the late result for c2 and the one
  // with the wrong id are dropped, and c2 and c3 each get a made-up result directly after the
  // call.
  const std::vector<ChatMessage> rows = {
      call("bash", "{}", "c1"),          result("bash", "c1", "paired"),
      call("bash", "{}", "c2"),          user("interrupting"),  // c2 never answered
      result("bash", "c2", "too late"),                         // not right after its call: dropped
      call("think", "{}", std::nullopt), result("think", std::nullopt, "both without ids"),
      call("bash", "{}", "c3"),          result("bash", "other", "wrong id")};
  const std::vector<ChatMessage> got = sanitize_tool_pairs(rows).to_vector();
  std::vector<std::string> shown;
  for (const auto& row : got) {
    // A result row shows its tool_result, other rows their content; "-" marks a missing call id.
    // The expected strings take the content of call rows from the input, so the test does not
    // depend on how tool_call words it.
    shown.push_back(fmt::format("{}:{}:{}", ui::to_string(row.role), row.call_id.value_or("-"),
                                row.tool_result.value_or(row.content)));
  }
  const std::string interrupted(kNoResultRecorded);
  EXPECT_EQ(shown,
            (std::vector<std::string>{
                "toolcall:c1:" + rows[0].content, "toolresult:c1:paired", "toolcall:c2:" + rows[2].content,
                "toolresult:c2:" + interrupted, "user:-:interrupting", "toolcall:-:" + rows[5].content,
                "toolresult:-:both without ids", "toolcall:c3:" + rows[7].content, "toolresult:c3:" + interrupted}));
  // Index 3 is the result made for c2: it follows the pair of c1 (0 and 1) and the call itself
  // (2), ahead of the user row that interrupted.
  EXPECT_EQ(got[3].tool_name, "bash");  // the made-up result answers its call
}

// ---- Attachments ---------------------------------------------------------------

class AttachmentTest : public ::testing::Test {
 protected:
  // Makes an attachment record and, when the store accepts its name, the file behind it. For a
  // refused name path() is empty: nothing is written and the bare record comes back, which the
  // tests of bad names rely on.
  storage::Attachment stored(std::string name, std::string mime, std::string bytes,
                             storage::AttachmentKind kind = storage::AttachmentKind::Image) {
    storage::Attachment a{util::Uuid::new_v4(), convo_, std::move(name), std::move(mime), bytes.size(), kind};
    if (auto file = uploads_.path(a)) {
      fs::create_directories(file->parent_path());
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before any test reads the file. Binary mode keeps the bytes equal to the size in the
      // record.
      std::ofstream(*file, std::ios::binary) << bytes;
    }
    return a;
  }
  ChatMessage with(std::string text, std::vector<storage::Attachment> attachments) {
    ChatMessage row = user(std::move(text));
    row.attachments = std::move(attachments);
    return row;
  }

  // Must stay above uploads_: members are initialised in the order they are declared, and the
  // store's root is built from this folder.
  test::TempDir dir_;
  UploadStore uploads_{dir_ / "uploads", {}};
  util::Uuid convo_ = util::Uuid::new_v4();
};

TEST_F(AttachmentTest, ImagesGoFirstWithVisionAndTheNoteAlwaysNamesEveryFile) {
  // The hex escape ends at P, which is no hex digit, so the content is ten bytes long and the note
  // says "10 B". The PDF's 2048 bytes give "2.0 KB" in the same way.
  const auto png = stored("shot.png", "image/png", "\x89PNG-bytes");
  const auto pdf = stored("report.pdf", "application/pdf", std::string(2048, 'x'), storage::AttachmentKind::File);
  // Its kind is Image, yet it must yield no image part: the media type decides as well. It still
  // appears in the note, so the model can reach it with its tools.
  const auto heic = stored("photo.heic", "image/heic", "heic");  // no type the models take
  const ChatMessage row = with("Look at these", {png, pdf, heic});
  const std::string note =
      fmt::format("[Attached files — read them with your file tools]\n"
                  "- shot.png (image/png, 10 B): {}\n- report.pdf (application/pdf, 2.0 KB): {}\n"
                  "- photo.heic (image/heic, 4 B): {}",
                  uploads_.path(png)->string(), uploads_.path(pdf)->string(), uploads_.path(heic)->string());

  const std::string image = "image:image/png:" + util::base64_encode(std::string_view("\x89PNG-bytes"));
  // Of three attachments only the PNG becomes an image, and it stands before the text. The second
  // check below uses the same row without vision and expects the identical text part, so the note
  // may not depend on whether an image was sent.
  EXPECT_EQ(describe(llm::Message::user(user_content_from_chat_message(row, true, uploads_))),
            "U[" + image + "|text:Look at these\n\n" + note + "]");
  EXPECT_EQ(describe(llm::Message::user(user_content_from_chat_message(row, false, uploads_))),
            "U[text:Look at these\n\n" + note + "]");
  // Without text the note stands alone; without attachments the text does.
  EXPECT_EQ(describe(llm::Message::user(user_content_from_chat_message(with("", {pdf}), false, uploads_))),
            fmt::format("U[text:[Attached files — read them with your file tools]\n"
                        "- report.pdf (application/pdf, 2.0 KB): {}]",
                        uploads_.path(pdf)->string()));
  // With neither text nor attachments there is still one part, an empty text, so the message never
  // ends up with no content.
  EXPECT_EQ(describe(llm::Message::user(user_content_from_chat_message(with("", {}), true, uploads_))), "U[text:]");
}

TEST_F(AttachmentTest, AStoredRecordCannotLeadTheReadOutsideTheUploads) {
  // A file outside the root that a crafted record might point at.
  std::ofstream(dir_ / "secret.png") << "\x89PNG secret";
  // The name climbs out of the root, so path() gives nothing and stored() writes no file; the
  // record alone is what the checks need.
  const auto escaping = stored("../../../secret.png", "image/png", "");
  EXPECT_EQ(uploads_.path(escaping), std::nullopt);
  EXPECT_FALSE(uploads_.read(escaping));
  // Each name fails the rule that a stored name is a single plain file name: it is empty, stands
  // for a folder, or contains a separator. The backslash counts as one too, on every platform.
  for (const char* bad : {"", ".", "..", "a/b.png", "a\\b.png"}) {
    EXPECT_EQ(uploads_.path(stored(bad, "image/png", "")), std::nullopt) << bad;
  }

  // An attachment folder that is a link out of the root.
  storage::Attachment linked{util::Uuid::new_v4(), convo_, "secret.png",
                             "image/png",          11,     storage::AttachmentKind::Image};
  // The conversation's folder has to be a real one first, as the link is created inside it. Only
  // the attachment's own folder, named by its id, is the link that leaves the root.
  fs::create_directories(uploads_.conversation_dir(convo_));
  fs::create_directory_symlink(dir_.path(), uploads_.conversation_dir(convo_) / linked.id.to_string());
  // Shows that path() accepts the record and that the file can be reached through the link.
  // Without this, read() below could fail merely because the file was missing, and the test would
  // prove nothing about links.
  ASSERT_TRUE(fs::exists(*uploads_.path(linked)));
  const auto read = uploads_.read(linked);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().full().find("leads outside the uploads folder"), std::string::npos);

  // The file itself a link: refused too.
  const auto plain = stored("inside.png", "image/png", "");
  // stored() left an ordinary empty file here; it has to go first, because creating a link fails
  // when the name is taken.
  fs::remove(*uploads_.path(plain));
  fs::create_symlink(dir_ / "secret.png", *uploads_.path(plain));
  EXPECT_FALSE(uploads_.read(plain));

  // Neither reaches the model; the note still names what was attached.
  const auto parts = user_content_from_chat_message(with("see", {escaping, linked, plain}), true, uploads_);
  // The one part is the text: all three records have an image type and vision is on, but none can
  // be read, and an unreadable image is skipped without failing the message.
  ASSERT_EQ(parts.size(), 1u);
  // This wording belongs to the first record, which has no path to show. The other two have plain
  // names, so path() does give them one.
  EXPECT_NE(std::get<llm::Text>(parts[0]).text.find("(no stored file: not a plain file name)"), std::string::npos);
}

TEST_F(AttachmentTest, ReadingKeepsToTheUploadLimit) {
  uploads_.limits.max_file_mb = 1;
  // One byte more than 1 MB, counted as 1024 * 1024. The last check reads a file of exactly that
  // size, so the limit itself is still allowed.
  const auto big = stored("big.png", "image/png", std::string(1024 * 1024 + 1, 'x'));
  const auto read = uploads_.read(big);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().full().find("over the limit of 1048576 bytes"), std::string::npos);
  EXPECT_TRUE(uploads_.read(stored("fits.png", "image/png", std::string(1024 * 1024, 'x'))));
}

TEST(UploadSize, Table) {
  // Values below 1024 are shown as whole bytes, larger ones with one decimal. The unit is chosen
  // before rounding: 1048575 / 1024 is 1023.999, which stays in KB and prints as "1024.0 KB". PB
  // is the largest unit, so 3 * 2^60 bytes become 3072 PB.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},          {512, "512 B"},         {1023, "1023 B"},
      {1024, "1.0 KB"},    {1536, "1.5 KB"},       {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"}, {5ull << 40, "5.0 TB"}, {3ull << 60, "3072.0 PB"}};
  for (const auto& [bytes, want] : cases) EXPECT_EQ(format_upload_size(bytes), want) << bytes;
}

// ---- The manager's views of its chat ------------------------------------------

class StateHistoryTest : public test::StateTest {
 protected:
  void show(std::vector<ChatMessage> rows) {
    // Rows enter the chat one at a time and in order, through the manager's own update call, and
    // add to what earlier calls of show() put there.
    for (auto& row : rows) manager_->chat().update_chat(std::move(row));
  }
  std::vector<std::string> history() { return describe(manager_->chat().get_agent_history()); }
  std::string current() {
    auto m = manager_->chat().build_current_turn_message();
    return m ? describe(*m) : "none";
  }
  // The number after "after" is how many messages precede the one to resume with, so
  // "U[text:second] after 3" means three messages of history plus that prompt.
  std::string resumption() {
    auto r = manager_->chat().build_resumption_from_tail();
    if (!r) return "none";
    return describe(r->first) + " after " + std::to_string(r->second.size());
  }
};

TEST_F(StateHistoryTest, AnEmptyChatGivesNothing) {
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(current(), "none");
  EXPECT_EQ(resumption(), "none");
  show({user("only")});
  EXPECT_EQ(resumption(), "none");  // one row is no history to resume from
}

TEST_F(StateHistoryTest, TheNewestUserRowIsThePromptAndTheRestTheHistory) {
  // Of these nine rows four can reach the model besides none of the notices, the compacted reply
  // or the sub-agent's rows: "first", the summary, "reply" and "second". The prompt is found
  // although a notice and a sub-agent's row come after it.
  show({system("ℹ welcome"), user("first"), compacted(agent("old reply")), summary("s"), agent("reply"),
        from_sub_agent(user("sub task")), user("second"), system("⚠ note"), from_sub_agent(agent("sub reply"))});
  EXPECT_EQ(history(),
            (std::vector<std::string>{"U[text:first]", "U[text:[Conversation summary] s]", "A[text:reply]"}));
  EXPECT_EQ(current(), "U[text:second]");
  EXPECT_EQ(resumption(), "U[text:second] after 3");

  // Once the reply is there the history holds every row; the prompt is the
  // newest user row further back.
  show({agent("answer")});
  // The former prompt now counts as history: first, summary, reply, second, answer.
  EXPECT_EQ(history().size(), 5u);
  EXPECT_EQ(history().back(), "A[text:answer]");
  EXPECT_EQ(current(), "U[text:second]");
}

TEST_F(StateHistoryTest, AnUnansweredCallIsAnsweredForTheModel) {
  show({user("run it"), call("bash", R"({"c":"make"})", "c1", 1)});
  const std::string interrupted = "U[result:c1=" + std::string(kNoResultRecorded) + "]";
  EXPECT_EQ(history(), (std::vector<std::string>{"U[text:run it]", R"(A[call:c1:bash{"c":"make"}])", interrupted}));
  // The made-up result is the newest message, so the retry resumes with it; the user's text and
  // the call are the two before it.
  EXPECT_EQ(resumption(), interrupted + " after 2");
}

TEST_F(StateHistoryTest, ImagesFollowTheModelsVision) {
  storage::Attachment image{util::Uuid::new_v4(),          util::Uuid::new_v4(), "a.gif", "image/gif", 3,
                            storage::AttachmentKind::Image};
  // The path comes from the ids in the record, so the attachment need not belong to the chat under
  // test. The folder does not exist yet and is created before the file is written.
  const fs::path file = *manager_->uploads().path(image);
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "GIF";
  ChatMessage row = user("what is this");
  row.attachments = {image};
  show({row});
  manager_->facts().set_supports_vision(true);
  // "R0lG" is the base64 of the three bytes "GIF". Only the start is compared, because the note
  // goes on with a path that differs from run to run.
  EXPECT_TRUE(current().starts_with("U[image:image/gif:R0lG|text:what is this\n\n[Attached files"));
  // The chat row is left untouched: the message is built again at each call, so a switched model
  // is enough to drop the image.
  manager_->facts().set_supports_vision(false);
  EXPECT_TRUE(current().starts_with("U[text:what is this\n\n[Attached files"));
}

TEST_F(StateHistoryTest, ReasoningGoesBackOnlyWhileWireReasoningIsOn) {
  // The second question is the prompt and stays out of the history, which makes "a" the reply of
  // an earlier turn, at index 1 after "q".
  show({user("q"), agent("a", 1, {ThinkingBlock::thinking("t", "s")}), user("q2")});
  EXPECT_EQ(history()[1], "A[reason:t/s|text:a]");
  manager_->facts().set_wire_reasoning(false);
  EXPECT_EQ(history()[1], "A[text:a]");
}

// The messages of earlier turns are kept from one call to the next as the
// text a client wrote of them: the request it writes must stay what
// converting the whole chat afresh gives, whatever comes next (a new turn,
// calls left open across a prompt, a cleared chat, vision or reasoning
// switched, the session made idle first); and a client that keeps no text
// (or none given) gets the messages whole.
TEST_F(StateHistoryTest, KeptMessagesOfEarlierTurnsStayWhatAFreshConversionGives) {
  // The reference result: it picks the rows by hand and converts all of them on every call,
  // keeping nothing in between.
  const auto fresh = [&] {
    const ui::ChatRows rows = manager_->chat().get_chat_messages();
    // The row count serves as "no prompt", since it equals no index. The scan runs back from the
    // newest row, passes over rows the model may not see and stops at the first it may. Only if
    // that is a user row is it the prompt and left out; after an agent's reply or a call,
    // everything is history.
    std::size_t prompt = rows.size();
    for (std::size_t i = rows.size(); i > 0; --i) {
      if (!is_history_row(rows[i - 1])) continue;
      if (rows[i - 1].role == ui::MessageRole::User) prompt = i - 1;
      break;
    }
    ui::ChatRows selected;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i != prompt && is_history_row(rows[i])) selected.push_back(rows.row(i));
    }
    const bool vision = manager_->session().read([](const ui::AppState& s) { return s.supports_vision; });
    return convert_history_to_model(sanitize_tool_pairs(selected), manager_->facts().wire_reasoning(), vision,
                                    manager_->uploads());
  };
  const llm::OpenAiResponsesConfig config{"https://api.example.test/v1", "key", "m"};
  // Both clients get a null second argument, as the test only has them write or decline to keep
  // text and never sends a request.
  llm::OpenAiResponsesModel writer(config, nullptr);
  llm::AnthropicModel keeps_nothing(llm::AnthropicConfig{"https://anthropic.example.test", "key", "m"}, nullptr);
  // Compares what would be sent: describe() needs messages in parts, while a kept history may be
  // client text. The fixed prompt at the end makes a valid body even when the history is empty, as
  // after the first step.
  const auto body = [&](std::vector<llm::Message> messages) {
    llm::CompletionRequest request;
    request.messages = std::move(messages);
    request.messages.push_back(llm::Message::user("the prompt"));
    return llm::openai_responses_request_body(config, request);
  };
  const auto check = [&] {
    // Taken once and used for two calls in a row: the first may have to convert new rows, the
    // second finds them kept, and both must give this same body.
    const std::string want = body(fresh());
    EXPECT_EQ(body(manager_->chat().get_agent_history(&writer)), want);
    EXPECT_EQ(body(manager_->chat().get_agent_history(&writer)), want);  // asked again, from what was kept
    EXPECT_EQ(describe(manager_->chat().get_agent_history()), describe(fresh()));
  };
  const ThinkingBlock block = ThinkingBlock::thinking("t", "s");
  // The steps add up in one chat. "a2" has the response id of "a1" and so belongs to a response
  // already converted in the step before. The call c2 gets a made-up result at once; its real one
  // arrives after the next prompt, is not directly behind the call and is dropped.
  const std::vector<std::vector<ChatMessage>> steps = {
      {user("one")},
      {agent("a1", 1, {block}), call("bash", R"({"c":"ls"})", "c1", 1), result("bash", "c1", "out")},
      {agent("a2", 1)},
      {user("two"), call("read", "{}", "c2", 2)},  // a call left open when the next prompt comes
      {system("⚠ notice"), user("three"), from_sub_agent(agent("sub"))},
      {result("read", "c2", "late"), agent("a3", 3)},  // a result after its prompt
      {user("four")},
      {agent("a4", 4), user("five")},
      {agent("a5", 5)},
  };
  int step = 0;
  for (const auto& rows : steps) {
    show(rows);
    SCOPED_TRACE(++step);
    // Every second step prepares the history ahead of the call, the others leave the work to the
    // call itself, so both ways are held to the same result.
    if (step % 2 == 0) manager_->chat().prepare_history(writer);  // made idle before the next call
    check();
    // The switches come between the two checks of a step: the rows stay the same, so the second
    // check fails if messages kept under the old setting are used again. Reasoning then stays off
    // and vision on for the remaining steps.
    if (step == 5) manager_->facts().set_wire_reasoning(false);
    if (step == 6) manager_->facts().set_supports_vision(true);
    check();
  }
  // The kept messages went to the writer's requests only: a client that
  // keeps no text gets every message whole, as one given none does.
  EXPECT_EQ(describe(manager_->chat().get_agent_history(&keeps_nothing)), describe(fresh()));
  // Preparing for one client and then asking with another must not mix them up: the writer's body
  // has to be right even though the last preparation was for a client that keeps no text.
  manager_->chat().prepare_history(keeps_nothing);
  EXPECT_EQ(body(manager_->chat().get_agent_history(&writer)), body(fresh()));
  // Anything kept of the old chat is now stale. The new rows have the same beginning, a user row
  // and a reply, so the check would show old messages being carried over.
  manager_->chat().clear_chat();
  show({user("new one"), agent("new reply"), user("new two")});
  EXPECT_EQ(body(manager_->chat().get_agent_history(&writer)), body(fresh()));
  EXPECT_EQ(history(), (std::vector<std::string>{"U[text:new one]", "A[text:new reply]"}));
}

}  // namespace
}  // namespace corvane::state
