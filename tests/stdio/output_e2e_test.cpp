// What the model and the user get back through the built `corvane --stdio`:
// shell output windows, replies whose usage does not read, an Ollama reply
// cut by its length limit, tool calls after a compaction, a delegation cut
// short by its deadline, and message kinds the protocol does not have. The
// fake provider answers by what each request asks, since a session's side
// requests (titles, summaries) come in no fixed order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "stdio_fixture.h"
#include "ui/app_state.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using fake_provider::Json;
using fake_provider::RecordedRequest;
using fake_provider::Reply;
using fake_provider::ScriptedToolCall;
using protocol::OutboundMessage;
using namespace std::chrono_literals;

constexpr std::string_view kTitleAsk = "Respond with ONLY the title";
constexpr std::string_view kSummaryAsk = "Summarize this conversation concisely";
constexpr std::string_view kHandoffAsk = "A sub-agent was interrupted before it finished";

bool asks(const RecordedRequest& r, std::string_view text) { return r.body.find(text) != std::string::npos; }

// The chat-completions messages of a request.
Json messages_of(const RecordedRequest& r) {
  const Json body = r.json();
  return body.is_object() && body.contains("messages") ? body["messages"] : Json::array();
}

// The tool results of a chat-completions request by call id.
std::map<std::string, std::string> tool_results(const RecordedRequest& r) {
  std::map<std::string, std::string> out;
  for (const auto& m : messages_of(r)) {
    if (m.value("role", "") == "tool") out[m.value("tool_call_id", "")] = m.value("content", "");
  }
  return out;
}

class OutputE2e : public StdioSessionTest {
 protected:
  void SetUp() override {
    StdioSessionTest::SetUp();
    fs::create_directories(home_ / "tmp");
    env_["TMPDIR"] = (home_ / "tmp").string();
  }

  // Replaces the configuration: one provider of `type` at the fake, the
  // model "fast", a profile whose main agent runs on it with `agent`
  // lines added, and `general` as the general section.
  void configure(std::string_view type, std::string_view agent = "", std::string_view general = "") {
    std::ofstream(home_ / "config" / "corvane" / "config.yaml")
        << "providers:\n"
           "  - name: fake\n"
           "    type: "
        << type
        << "\n"
           "    api_key: test-key\n"
           "    base_url: "
        << fake_->base_url()
        << "\n"
           "    models:\n"
           "      - {name: fake-model, alias: fast, context_size: 32000}\n"
           "profiles:\n"
           "  work:\n"
           "    agents:\n"
           "      main:\n"
           "        model: fast\n"
        << agent << (general.empty() ? "" : "general:\n") << general;
  }

  // Answers titles and summaries itself and every other request with `turn`.
  void respond(std::function<Reply(const RecordedRequest&)> turn) {
    fake_->set_responder([turn = std::move(turn)](const RecordedRequest& r) -> std::optional<Reply> {
      if (asks(r, kTitleAsk)) return Reply::message("A title");
      if (asks(r, kSummaryAsk)) return Reply::message("Earlier: two look-arounds.");
      return turn(r);
    });
  }

  // One session: each message of `texts` sent, then shutdown.
  Ran run(const std::vector<std::string>& texts, std::chrono::milliseconds limit = 90s) {
    std::string script;
    for (const auto& text : texts) script += Json{{"type", "send_message"}, {"text", text}}.dump() + "\n";
    script += "{\"type\":\"shutdown\"}\n";
    return run_lines(std::move(script), limit);
  }
  // The same, but shutdown is sent only once the output holds `until`: an
  // exit waits only a short while for the work sent before it, and these
  // turns run long shell commands. A shell between the test and the
  // program holds the program's input open and watches its output.
  Ran run_until(const std::vector<std::string>& texts, std::string_view until, std::chrono::milliseconds limit) {
    std::string lines;
    for (const auto& text : texts) lines += Json{{"type", "send_message"}, {"text", text}}.dump() + "\n";
    const std::string script =
        "dir=$(mktemp -d); mkfifo \"$dir/in\"; \"$0\" --stdio < \"$dir/in\" > \"$dir/out\" & pid=$!; "
        "exec 3> \"$dir/in\"; printf '%s' \"$1\" >&3; "
        "until grep -qF -- \"$2\" \"$dir/out\"; do kill -0 $pid 2>/dev/null || break; sleep 0.05; done; "
        "printf '{\"type\":\"shutdown\"}\\n' >&3; wait $pid; status=$?; cat \"$dir/out\"; rm -rf \"$dir\"; exit $status";
    auto ran = run_program_with_input("/bin/sh", {"-c", script, CORVANE_BIN, lines, std::string(until)}, env_, work_,
                                      std::nullopt, limit);
    EXPECT_FALSE(ran.timed_out) << ran.err.substr(0, 3000);
    EXPECT_EQ(ran.status, 0) << ran.err.substr(0, 3000);
    return ran;
  }

  Ran run_lines(std::string script, std::chrono::milliseconds limit = 90s) {
    auto ran = run_program_with_input(CORVANE_BIN, {"--stdio"}, env_, work_, std::move(script), limit);
    EXPECT_FALSE(ran.timed_out) << ran.err.substr(0, 3000);
    EXPECT_EQ(ran.status, 0) << ran.err.substr(0, 3000);
    return ran;
  }

  // The chat rows of the last state line.
  static std::vector<ui::ChatMessage> final_rows(const Ran& ran) {
    const auto states = of_kind<OutboundMessage::State>(messages(ran));
    return states.empty() ? std::vector<ui::ChatMessage>{} : states.back().state->chat.messages.to_vector();
  }

  static std::vector<std::string> contents(const std::vector<ui::ChatMessage>& rows, ui::MessageRole role) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
      if (row.role == role) out.push_back(row.content);
    }
    return out;
  }

  // The system rows but the line that closes each turn ("worked for …").
  static std::vector<std::string> notices(const std::vector<ui::ChatMessage>& rows) {
    std::vector<std::string> out;
    for (auto& text : contents(rows, ui::MessageRole::System)) {
      if (!text.starts_with("worked for ")) out.push_back(std::move(text));
    }
    return out;
  }

  // The requests that are neither titles nor summaries.
  std::vector<RecordedRequest> turn_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake_->requests()) {
      if (!asks(r, kTitleAsk) && !asks(r, kSummaryAsk)) out.push_back(r);
    }
    return out;
  }
};

Reply bash_call(std::string id, Json arguments) {
  arguments["purpose"] = "test";
  return Reply::calls({ScriptedToolCall(std::move(id), "bash", std::move(arguments))});
}

// The model asks for `call` once; once it has a result it is done.
// The final reply of those turns, as a state line holds it.
constexpr std::string_view kDone = R"("content":"done")";

std::function<Reply(const RecordedRequest&)> one_call_then_done(Reply call) {
  return [call = std::move(call)](const RecordedRequest& r) {
    return tool_results(r).empty() ? call : Reply::message("done");
  };
}

TEST_F(OutputE2e, ShellWindowsOverTheCapKeepTheLinesTheyAreFor) {
  configure("llamacpp");
  // Lines of 501 bytes: the default tail of 100 is more than a result holds.
  const std::string wide = "for i in $(seq 1 200); do printf '%0500d\\n' $i; done; echo FINAL-ERROR: it broke";
  respond([wide](const RecordedRequest& r) {
    if (!tool_results(r).empty()) return Reply::message("done");
    return Reply::calls({
        ScriptedToolCall("tail", "bash", {{"command", "seq 1 3000000"}, {"tail", 3000000}, {"purpose", "t"}}),
        ScriptedToolCall("head", "bash", {{"command", "seq 1 3000000"}, {"head", 3000000}, {"purpose", "t"}}),
        ScriptedToolCall("wide", "bash", {{"command", wide}, {"purpose", "t"}}),
    });
  });
  const auto ran = run_until({"run them"}, kDone, 180s);
  const auto turns = turn_requests();
  ASSERT_EQ(turns.size(), 2u) << ran.err.substr(0, 3000);
  const auto results = tool_results(turns[1]);
  ASSERT_EQ(results.size(), 3u);

  const std::string& tail = results.at("tail");
  EXPECT_NE(tail.find("[the last "), std::string::npos) << tail.substr(0, 300);
  EXPECT_NE(tail.find(" of 3000000 lines (a result holds 30000 bytes); "), std::string::npos) << tail.substr(0, 300);
  EXPECT_TRUE(tail.ends_with("\n2999999\n3000000\n")) << tail.substr(tail.size() - 200);
  EXPECT_LT(tail.size(), 31000u);

  const std::string& head = results.at("head");
  EXPECT_NE(head.find("[the first "), std::string::npos) << head.substr(0, 300);
  EXPECT_NE(head.find("]\n1\n2\n3\n"), std::string::npos) << head.substr(0, 300);
  EXPECT_EQ(head.find("3000000\n"), std::string::npos);
  EXPECT_LT(head.size(), 31000u);

  const std::string& last = results.at("wide");
  EXPECT_NE(last.find(" of 201 lines (a result holds 30000 bytes); "), std::string::npos) << last.substr(0, 300);
  EXPECT_TRUE(last.ends_with("FINAL-ERROR: it broke\n")) << last.substr(last.size() - 200);
}

TEST_F(OutputE2e, AHugeWindowCountKeepsOnlyWhatCanBeShown) {
  // The same session twice, with three lines of output and with three
  // million asked for whole: what the second keeps is bounded by the
  // result's size, not by the output's.
  configure("llamacpp");
  respond(one_call_then_done(bash_call("small", {{"command", "seq 1 3"}, {"tail", 3000000}})));
  const auto small = run_until({"count"}, kDone, 180s);
  ASSERT_EQ(tool_results(turn_requests().back()).at("small"), "Exit code: 0\n1\n2\n3\n");

  respond(one_call_then_done(bash_call("big", {{"command", "seq 1 3000000"}, {"tail", 3000000}})));
  const auto big = run_until({"count"}, kDone, 180s);
  const std::string result = tool_results(turn_requests().back()).at("big");
  EXPECT_TRUE(result.ends_with("\n3000000\n")) << result.substr(0, 200);
  // All three million lines kept would take well over 100 MiB.
  EXPECT_LT(big.max_rss_kib - small.max_rss_kib, 32 * 1024) << small.max_rss_kib << " KiB, then " << big.max_rss_kib;
}

TEST_F(OutputE2e, AReplyWhoseUsageDoesNotReadStandsWithItsUsageUnknown) {
  struct Case {
    std::string type;
    std::string body;
  };
  const Case cases[] = {
      {"anthropic",
       R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"REPLY-TEXT"}],)"
       R"("stop_reason":"end_turn","usage":{"input_tokens":-5,"output_tokens":3}})"},
      {"openai",
       R"({"id":"resp_1","object":"response","status":"completed","output":[{"type":"message","role":"assistant",)"
       R"("content":[{"type":"output_text","text":"REPLY-TEXT"}]}],"usage":{"input_tokens":12,"output_tokens":1.5}})"},
      {"llamacpp", R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":"REPLY-TEXT"},)"
                   R"("finish_reason":"stop"}],"usage":{"prompt_tokens":"12","completion_tokens":3}})"},
      {"ollama", R"({"model":"fake-model","message":{"role":"assistant","content":"REPLY-TEXT"},"done":true,)"
                 R"("done_reason":"stop","prompt_eval_count":-5,"eval_count":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    configure(c.type);
    respond([body = c.body](const RecordedRequest&) { return Reply::error(200, body); });
    const std::size_t before = turn_requests().size();
    const auto rows = final_rows(run({"hi"}));
    EXPECT_EQ(contents(rows, ui::MessageRole::Agent), std::vector<std::string>{"REPLY-TEXT"});
    EXPECT_EQ(notices(rows), std::vector<std::string>{});
    EXPECT_EQ(turn_requests().size(), before + 1);
  }
}

TEST_F(OutputE2e, AnOllamaReplyCutByItsLengthBeforeAnyContentIsAnErrorRow) {
  configure("ollama");
  respond([](const RecordedRequest&) {
    return Reply::error(200, R"({"model":"fake-model","message":{"role":"assistant","content":""},"done":true,)"
                             R"("done_reason":"length","prompt_eval_count":5,"eval_count":7})");
  });
  const auto rows = final_rows(run({"hi"}));
  // Not the empty-reply warning, and no second request asking again.
  EXPECT_EQ(notices(rows),
            std::vector<std::string>{"❌ LLM request failed: unusable response: the response reached its max_tokens "
                                     "limit before any content"});
  EXPECT_EQ(contents(rows, ui::MessageRole::Agent), std::vector<std::string>{});
  EXPECT_EQ(turn_requests().size(), 1u);
}

TEST_F(OutputE2e, AfterACompactionCallIdsRepeatedAcrossTurnsStayPaired) {
  // A provider that numbers its calls afresh in each response: both turns
  // call "c1". Before "/compact" the chat holds ten rows, each turn's
  // question, call, result, answer and closing line. Keeping the last
  // three splits the second turn's call from its result, so that call is
  // kept; keeping four leaves the pair whole after the split. Either way
  // the model sees the second turn's call with its own result, and no
  // call without one.
  for (const int keep : {3, 4}) {
    SCOPED_TRACE(keep);
    configure("llamacpp", "", "  context:\n    keep_recent: " + std::to_string(keep) + "\n");
    respond([](const RecordedRequest& r) {
      const Json last = messages_of(r).back();
      if (last.value("role", "") == "tool") return Reply::message("looked");
      if (last.value("content", "") == "three") return Reply::message("third answer");
      return Reply::calls({ScriptedToolCall("c1", "think", {{"thought", "look at " + last.value("content", "")}})});
    });
    const std::size_t before = turn_requests().size();
    const auto rows = final_rows(run({"one", "two", "/compact", "three"}));
    ASSERT_EQ(contents(rows, ui::MessageRole::Summary).size(), 1u);
    EXPECT_EQ(contents(rows, ui::MessageRole::Agent), (std::vector<std::string>{"looked", "looked", "third answer"}));

    const auto turns = turn_requests();
    ASSERT_EQ(turns.size(), before + 5);
    const Json sent = messages_of(turns.back());
    EXPECT_EQ(turns.back().body.find("INTERRUPTED"), std::string::npos);
    std::vector<std::string> shape;
    for (const auto& m : sent) {
      const std::string role = m.value("role", "");
      if (role == "system") continue;
      if (m.contains("tool_calls")) {
        const Json& call = m["tool_calls"][0];
        shape.push_back("call " + call.value("id", "") + " " +
                        Json::parse(call["function"].value("arguments", "{}")).value("thought", ""));
      } else {
        shape.push_back(role == "tool" ? "tool " + m.value("tool_call_id", "")
                                       : role + " " + m.value("content", "").substr(0, 22));
      }
    }
    EXPECT_EQ(shape, (std::vector<std::string>{"user [Conversation summary]", "call c1 look at two", "tool c1",
                                               "assistant looked", "user three"}));
  }
}

TEST_F(OutputE2e, ADelegationCutByItsDeadlineHandsOnTheSubAgentsLastWords) {
  configure("llamacpp",
            "        subagents:\n"
            "          scout:\n"
            "            prompt: Look around and report.\n",
            "  timeouts:\n    delegate_secs: 2\n");
  // A first session leaves a conversation; a todo item is added to its
  // file, as a session that planned its work would have stored it.
  respond([](const RecordedRequest&) { return Reply::message("hi"); });
  run({"hello"});
  fs::path file;
  for (const auto& entry : fs::recursive_directory_iterator(home_ / "data")) {
    if (entry.path().extension() == ".json" && entry.path().filename() != "index.json") file = entry.path();
  }
  ASSERT_FALSE(file.empty());
  Json stored = Json::parse(std::ifstream(file));
  const Json when = stored["created_at"];
  stored["todos"] = {{"tasks", Json::array({{{"id", 1},
                                             {"task", "map the repository"},
                                             {"status", "pending"},
                                             {"created_at", when},
                                             {"updated_at", when}}})},
                     {"next_id", 2}};
  std::ofstream(file, std::ios::trunc) << stored.dump(2);

  respond([](const RecordedRequest& r) {
    const Json sent = messages_of(r);
    for (const auto& m : sent) {
      if (m.value("role", "") == "tool" && m.value("content", "").find("[delegate:scout]") != std::string::npos) {
        return Reply::message("handed over");
      }
    }
    if (asks(r, kHandoffAsk)) return Reply::error(400);  // no briefing: the sub-agent's own words stand in
    for (const auto& m : sent) {
      if (m.value("role", "") == "user" && m.value("content", "").starts_with("SCOUT-TASK")) {
        Reply busy = bash_call("s1", {{"command", "sleep 30"}});
        busy.text = "SCOUT-NOTE: the entry point is src/main.cpp; now running the slow check.";
        return busy;
      }
    }
    return Reply::calls({ScriptedToolCall(
        "d1", "delegate",
        {{"role", "scout"}, {"task", "SCOUT-TASK: map the repository"}, {"parent_task_id", 1}, {"purpose", "t"}})});
  });
  run({"/load " + stored["id"].get<std::string>(), "delegate it"});

  const auto turns = turn_requests();
  ASSERT_FALSE(turns.empty());
  const std::string result = tool_results(turns.back())["d1"];
  EXPECT_TRUE(result.starts_with("[delegate:scout] INTERRUPTED — error: exceeded its 2s wall-clock budget and was "
                                 "cancelled\n\nHere is a summary of what it was doing:\n\nSCOUT-NOTE: the entry "
                                 "point is src/main.cpp; now running the slow check.\n\n"))
      << result;
  // The salvage file keeps the same words, and the result names it.
  std::vector<fs::path> saved;
  for (const auto& entry : fs::recursive_directory_iterator(home_ / "tmp")) {
    if (entry.path().filename().string().starts_with("delegate_scout_")) saved.push_back(entry.path());
  }
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_NE(result.find(saved[0].string()), std::string::npos) << result;
  std::ifstream in(saved[0]);
  const std::string salvage{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(salvage.find("\nSCOUT-NOTE: the entry point is src/main.cpp; now running the slow check.\n"),
            std::string::npos)
      << salvage;
}

TEST_F(OutputE2e, ToolArgumentsNestedTooDeepAreAnErrorResultAndTheSessionGoesOn) {
  // 100,000 levels: a tree that deep, once built, overflowed the stack the
  // first time it was written out again.
  configure("llamacpp");
  const std::size_t levels = 100'000;
  const std::string deep = R"({"purpose":"p","path":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  respond(one_call_then_done(Reply::calls({ScriptedToolCall("c1", "file_read", Json::object(), deep)})));
  const Ran ran = run({"read it", "and again"});
  const auto rows = final_rows(ran);
  std::vector<std::string> results;
  for (const auto& row : rows) {
    if (row.role == ui::MessageRole::ToolResult) results.push_back(row.tool_result.value_or(""));
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].find("nest deeper than 127 levels"), std::string::npos) << results[0].substr(0, 300);
  EXPECT_EQ(contents(rows, ui::MessageRole::Agent), (std::vector<std::string>{"done", "done"}));
  // The model is told of the fault with the call it made.
  const auto turns = turn_requests();
  ASSERT_GE(turns.size(), 2u);
  EXPECT_NE(tool_results(turns[1]).at("c1").find("nest deeper than 127 levels"), std::string::npos);
}

TEST_F(OutputE2e, AShellInputLineIsNoMessageKind) {
  const auto all = messages(run_lines("{\"type\":\"bash_input\",\"text\":\"y\"}\n{\"type\":\"shutdown\"}\n"));
  std::vector<std::string> errors;
  for (const auto& e : of_kind<OutboundMessage::Error>(all)) errors.push_back(e.message);
  EXPECT_EQ(errors, std::vector<std::string>{
                        "invalid inbound JSON: unknown variant `bash_input`, expected one of `attach`, "
                        "`send_message`, `stop`, `pause`, `resume`, `switch_model`, `switch_cwd`, `list_dir`, "
                        "`request_conversations`, `request_recent_dirs`, `select`, `kill_session`, `shutdown`, "
                        "`rebase`, `sync_anchor` at line 1 column 20"});
}

}  // namespace
}  // namespace corvane::e2e
