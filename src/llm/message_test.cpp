/*
 * Checks how tool output becomes content parts, how reply text is joined, and that history encoded
 * ahead of time yields the same request body as the messages themselves. The memo tests run the
 * same steps over three clients: write_history fills a text, a WireMemo keeps it under the
 * client's history_encoding, and a message carrying that memo takes the place of the history. The
 * last test sends such a request through a scripted transport and looks at the pieces it received.
 */
#include "llm/message.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "llm/openai_chat.h"
#include "llm/openai_responses.h"
#include "llm/openrouter.h"
#include "llm/testing/scripted_model.h"
#include "runtime/test_loop.h"

namespace corvane::llm {
namespace {

TEST(LlmToolOutput, StructuredPartsOrOneText) {
  struct Case {
    const char* output;
    std::vector<ToolResultPart> want;
  };
  // The third row also carries an unknown member, "image_ref", which must not keep the parts from
  // being read. The rows after it each break one condition, and each wants its input back
  // unchanged as a single text.
  const Case cases[] = {
      {"plain", {Text{"plain"}}},
      {"", {Text{""}}},
      {R"({"parts":[{"type":"text","text":"a"},{"type":"image","data":"QQ==","media_type":"image/png"}],"image_ref":null})",
       {Text{"a"}, Image{"QQ==", "image/png"}}},
      // anything not quite that form stays text
      {R"({"parts":[]})", {Text{R"({"parts":[]})"}}},
      {R"({"parts":[{"type":"audio"}]})", {Text{R"({"parts":[{"type":"audio"}]})"}}},
      {R"({"parts":[{"type":"image","data":"QQ=="}]})", {Text{R"({"parts":[{"type":"image","data":"QQ=="}]})"}}},
      {R"({"parts":"x"})", {Text{R"({"parts":"x"})"}}},
      {R"({"parts":[{"type":"text","text":"a"}]} trailing)",
       {Text{R"({"parts":[{"type":"text","text":"a"}]} trailing)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(tool_result_content_from_output(c.output), c.want);
  }
}

// Tool output reaches the framework from any tool, a file reader's
// included, so no text may crash or stall the reading.
TEST(LlmToolOutput, HostileTextStaysText) {
  // Here the deep nesting is the value of a field the record knows; in `deep_member` it belongs to
  // an unknown one, so both reading and skipping a value must withstand it.
  const std::string deep = R"({"parts":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(tool_result_content_from_output(deep), std::vector<ToolResultPart>{Text{deep}});
  const std::string deep_member = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"parts":[]})";
  EXPECT_EQ(tool_result_content_from_output(deep_member), std::vector<ToolResultPart>{Text{deep_member}});
  std::string keys = "{";
  // The member that counts comes last, so all 400000 unknown keys have to be passed before it is
  // found.
  for (int i = 0; i < 400000; ++i) keys += "\"k" + std::to_string(i) + "\":0,";
  keys += R"("parts":[{"type":"text","text":"ok"}]})";
  EXPECT_EQ(tool_result_content_from_output(keys), std::vector<ToolResultPart>{Text{"ok"}});
}

TEST(LlmReplyText, JoinsTextPartsWithLineFeeds) {
  EXPECT_EQ(reply_text({Text{"a"}, Text{""}, Text{"b"}}), "a\n\nb");
  // An empty first part leaves no line feed behind, unlike the empty part in the middle above.
  EXPECT_EQ(reply_text({Text{""}, Text{"b"}}), "b");
  EXPECT_EQ(reply_text({ToolCall{}}), "");
}

// A history written ahead (write_history) and sent as one message of its
// text is written byte for byte as the messages themselves, by every
// client that writes ahead: whole, in two parts joined, and beside a
// message written afresh. A message that writes no item (an empty reply)
// and one that writes several (results beside text) sit first, between
// and last.
TEST(LlmWireMemo, HistoryWrittenAheadIsWrittenAsTheMessages) {
  ToolCall call;
  call.id = "c1";
  call.item_id = "fc_1";
  call.name = "bash";
  call.arguments = R"({"c":"ls"})";
  Reasoning reasoning{"rs_1", {ReasoningItem::readable("think", "sig")}};
  reasoning.items.push_back(ReasoningItem{ReasoningItem::Kind::Encrypted, "opaque"});
  const std::vector<Message> history = {
      Message::assistant(""),
      Message::user("first \"quoted\" ünïcode\n"),
      Message::assistant({reasoning, Text{"let me look"}, call}, "resp_1"),
      Message::user({ToolResult{"c1", {Text{"out"}}}, Text{"and then"}}),
      Message::user({ToolResult{"c1", {Text{"only a result"}}}}),
      Message::assistant(""),
  };
  // The lambdas in `clients` capture these configs by reference, so the configs must outlive that
  // array.
  const OpenAiResponsesConfig responses_config{"https://api.example.test/v1", "key", "m"};
  const OpenAiChatConfig chat_config{"https://chat.example.test/v1", "key", "m"};
  const OpenRouterConfig router_config{"https://router.example.test/api/v1", "key", "m"};
  struct Client {
    const char* name;
    std::function<std::string(const CompletionRequest&)> body;
    std::shared_ptr<CompletionModel> model;
  };
  // The models get a null transport because nothing is sent here: they serve only for
  // history_encoding and write_history, and the bodies come from the free functions.
  const Client clients[] = {
      {"responses", [&](const CompletionRequest& r) { return openai_responses_request_body(responses_config, r); },
       std::make_shared<OpenAiResponsesModel>(responses_config, nullptr)},
      {"chat", [&](const CompletionRequest& r) { return openai_chat_request_body(chat_config, r); },
       std::make_shared<OpenAiChatModel>(chat_config, nullptr)},
      {"openrouter", [&](const CompletionRequest& r) { return openrouter_request_body(router_config, r); },
       std::make_shared<OpenRouterModel>(router_config, nullptr)},
  };
  // Appends the same prompt after whatever history it is given, so the bodies compared differ only
  // in how the history was supplied.
  const auto request_of = [](std::vector<Message> messages) {
    CompletionRequest request;
    request.preamble = "be brief";
    request.messages = std::move(messages);
    request.messages.push_back(Message::user("the prompt"));
    return request;
  };
  for (const auto& client : clients) {
    SCOPED_TRACE(client.name);
    const void* encoding = client.model->history_encoding();
    ASSERT_NE(encoding, nullptr);
    const std::string want = client.body(request_of(history));
    // Makes a message whose value is empty and whose memo holds `text` under this client's
    // encoding. With no content in the value, the history can reach the body only through the
    // memo. Moving `text` out is fine since a fresh memo calls the writer once.
    const auto ahead = [&](std::string text) {
      Message message{UserMessage{}, std::make_shared<WireMemo>()};
      (void)message.memo->text(encoding, [&](std::string& into) {
        into = std::move(text);
        return true;
      });
      return message;
    };
    std::string whole;
    ASSERT_TRUE(client.model->write_history(history, whole));
    // One message standing for all six must give the body that the six give themselves.
    EXPECT_EQ(client.body(request_of({ahead(whole)})), want);

    // Cut 1 puts only the empty reply in the part written ahead; cut 2 adds the first user text;
    // cut 4 also takes in the reasoning with its call and the result beside text. The rest follows
    // as ordinary messages.
    for (const std::size_t cut : {1, 2, 4}) {
      SCOPED_TRACE(cut);
      const std::span<const Message> all(history);
      std::string joined;
      ASSERT_TRUE(client.model->write_history(all.first(cut), joined));
      std::vector<Message> rest = {ahead(joined)};
      rest.insert(rest.end(), history.begin() + static_cast<std::ptrdiff_t>(cut), history.end());
      EXPECT_EQ(client.body(request_of(rest)), want) << joined;
      // `joined` still holds the first part and is not cleared: write_history has to append to it,
      // with whatever separates items at the seam, or the result would differ from `whole`.
      ASSERT_TRUE(client.model->write_history(all.subspan(cut), joined));
      EXPECT_EQ(joined, whole);
    }
    // Text under another form is not this client's: the message is written as its value.
    Message other = history[1];
    // A fresh memo, so the copy does not share one with the history. Its key below, `&want`, is
    // the address of a local string and so cannot equal the client's encoding; if the key were
    // ignored, "not this" would show up in the body.
    other.memo = std::make_shared<WireMemo>();
    (void)other.memo->text(&want, [](std::string& into) {
      into = "not this";
      return true;
    });
    std::vector<Message> with_other = history;
    with_other[1] = other;
    EXPECT_EQ(client.body(request_of(with_other)), want);
  }
}

// A request goes to the transport in pieces, the history written ahead
// among them as the memo holds it (not a copy), and the pieces make the
// body the client writes whole.
TEST(LlmWireMemo, KeptHistoryIsSentAsItLies) {
  // This test compares addresses as well as text, so what matters is where the encoded history
  // lies, not only what it says.
  const std::vector<Message> history = {Message::user(std::string(4000, 'h')), Message::assistant("seen")};
  struct Client {
    const char* name;
    // The model is made inside the loop because each client gets a transport of its own, with one
    // answer queued for the one request it sends.
    std::function<std::shared_ptr<CompletionModel>(std::shared_ptr<HttpTransport>)> make;
    std::function<std::string(const CompletionRequest&)> body;
    std::string answer;
  };
  const OpenAiResponsesConfig responses_config{"https://api.example.test/v1", "key", "m"};
  const OpenAiChatConfig chat_config{"https://chat.example.test/v1", "key", "m"};
  const OpenRouterConfig router_config{"https://router.example.test/api/v1", "key", "m"};
  const std::string chat_answer = R"({"choices":[{"index":0,"message":{"role":"assistant","content":"hi"}}]})";
  const Client clients[] = {
      {"responses", [&](auto t) { return std::make_shared<OpenAiResponsesModel>(responses_config, t); },
       [&](const CompletionRequest& r) { return openai_responses_request_body(responses_config, r); },
       R"({"output":[{"type":"message","content":[{"type":"output_text","text":"hi"}]}]})"},
      {"chat", [&](auto t) { return std::make_shared<OpenAiChatModel>(chat_config, t); },
       [&](const CompletionRequest& r) { return openai_chat_request_body(chat_config, r); }, chat_answer},
      {"openrouter", [&](auto t) { return std::make_shared<OpenRouterModel>(router_config, t); },
       [&](const CompletionRequest& r) { return openrouter_request_body(router_config, r); }, chat_answer},
  };
  test::TestLoop loop;
  for (const auto& client : clients) {
    SCOPED_TRACE(client.name);
    auto transport = std::make_shared<test::ScriptedTransport>();
    transport->push_json(200, client.answer);
    const auto model = client.make(transport);
    Message ahead{UserMessage{}, std::make_shared<WireMemo>()};
    // `kept` is a view into the memo. Copying `ahead` into the request copies the shared pointer,
    // not the text, so the request refers to these same bytes.
    const auto kept = ahead.memo->text(model->history_encoding(),
                                       [&](std::string& into) { return model->write_history(history, into); });
    ASSERT_TRUE(kept);
    CompletionRequest request;
    request.messages = {ahead, Message::user("the prompt")};
    ASSERT_TRUE(loop.run(model->complete(request)));
    const HttpRequest& sent = transport->requests().at(0);
    ASSERT_TRUE(sent.gathered);
    EXPECT_EQ(sent.body, client.body(request));
    // Counts pieces by the address of their first character, not by content: a copy with equal
    // text would count 0, and the history sent twice from the memo would count 2.
    EXPECT_EQ(std::ranges::count(sent.gathered->pieces, kept->data(), &std::string_view::data), 1)
        << "the history in the memo's own bytes";
    // Drops this test's own shares of the memo, the one in `ahead` and the one in the request's
    // copy. The pieces are views, so joining them afterwards is valid only if the gathered body
    // itself keeps their storage alive.
    ahead = {};
    request = {};
    EXPECT_EQ(sent.gathered->joined(), sent.body) << "the pieces keep what they refer to";
  }
}

}  // namespace
}  // namespace corvane::llm
