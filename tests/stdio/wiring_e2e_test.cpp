// Capabilities as the user meets them in the assembled program: the built
// `corvane --stdio` driven line by line while it runs, with the fake
// provider scripting the model. Each case shows one piece the program has
// to connect itself (the todo list and delegation, the call capture, the
// stop, background processes, MCP tool names, a fetched page).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../web/live_program.h"
#include "fake_provider.h"
#include "stdio_home.h"
#include "stdio_messages.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"
#include "ui/app_state.h"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using fake_provider::Reply;
using fake_provider::ScriptedToolCall;
using protocol::OutboundMessage;
using ui::ChatMessage;
using ui::MessageRole;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// One running `corvane --stdio`: lines go to its input while it runs, and
// the states it wrote so far can be waited on.
class StdioRun {
 public:
  // `program` and `args` run something that execs `corvane --stdio`.
  StdioRun(const std::map<std::string, std::string>& env, const std::string& cwd,
           const std::string& program = CORVANE_BIN, const std::vector<std::string>& args = {"--stdio"})
      : program_(program, args, env, cwd, /*with_input=*/true) {}

  void send(const Json& message) { EXPECT_TRUE(program_.write_input(message.dump() + "\n")); }

  // Every state written so far, oldest first.
  std::vector<ui::AppState> states() {
    read_new();
    return states_;
  }

  // True once a state satisfies `done`; false after `limit`, a bound on a
  // program that never gets there rather than a measure of its speed.
  bool wait_for_state(const std::function<bool(const ui::AppState&)>& done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      read_new();
      for (; seen < states_.size(); ++seen) {
        if (done(states_[seen])) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Sends `last` and gives the exit status the program ends with (none:
  // it did not end).
  std::optional<int> end_with(const Json& last) {
    send(last);
    return program_.wait(30s);
  }
  // Asks it to shut down.
  std::optional<int> finish() { return end_with(Json{{"type", "shutdown"}}); }

  std::string err() { return program_.err(); }

 private:
  // Parses the complete lines written since the last look.
  void read_new() {
    const std::string out = program_.out();
    const std::size_t end = out.rfind('\n');
    if (end == std::string::npos || end + 1 <= parsed_) return;
    for (auto& m : messages_of(out.substr(parsed_, end + 1 - parsed_))) {
      if (auto* s = std::get_if<OutboundMessage::State>(&m.value)) states_.push_back(*s->state);
    }
    parsed_ = end + 1;
  }

  LiveProgram program_;
  std::size_t parsed_ = 0;
  std::vector<ui::AppState> states_;
};

bool has_row(const ui::AppState& s, const std::function<bool(const ChatMessage&)>& pred) {
  return std::ranges::any_of(s.chat.messages, pred);
}

// The chat rows and run flags, for a failure's message.
std::string describe(const ui::AppState& s) {
  std::string out = fmt::format("running {} stop_pending {}\n", s.is_running, s.stop_pending);
  for (const auto& m : s.chat.messages) {
    out += fmt::format("[{}] {}\n", ui::kMessageRoles[static_cast<std::size_t>(m.role)], m.content.substr(0, 200));
  }
  return out;
}

// A turn has ended with the model's reply `text`.
std::function<bool(const ui::AppState&)> replied(std::string text) {
  return [text = std::move(text)](const ui::AppState& s) {
    return !s.is_running && has_row(s, [&](const ChatMessage& m) { return m.content == text; });
  };
}

// A turn has replied and ended.
bool turn_over(const ui::AppState& s) {
  return !s.is_running && has_row(s, [](const ChatMessage& m) { return m.role == MessageRole::Agent; });
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The saved conversation files under the data folder (not their index),
// read whole.
std::vector<std::string> saved_conversations(const fs::path& data_home) {
  std::vector<std::string> out;
  const fs::path dir = data_home / "corvane" / "conversations";
  if (!fs::is_directory(dir)) return out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".json" && entry.path().filename() != "index.json") {
      out.push_back(read_file(entry.path()));
    }
  }
  return out;
}

// A tool call as the model writes it, with the purpose every tool asks for.
ScriptedToolCall call(std::string id, std::string name, Json args) {
  args["purpose"] = "the test's step";
  return ScriptedToolCall(std::move(id), std::move(name), std::move(args));
}

class StdioWiring : public testing::Test {
 protected:
  void SetUp() override {
    auto started = fake_provider::FakeProvider::start();
    ASSERT_TRUE(started) << started.error();
    fake_ = std::move(*started);
  }

  // The home with the standard OpenAI-type provider and `extra` config.
  void make_home(const std::string& extra = "") {
    auto home = make_stdio_home(root_.path(), fake_->base_url(), extra);
    env_ = std::move(home.env);
    work_ = std::move(home.work);
  }

  // The same home with `config` as the whole configuration file.
  void make_home_with_config(const std::string& config) {
    make_home();
    std::ofstream(config_file()) << config;
  }

  fs::path config_file() const { return root_ / "config" / "corvane" / "config.yaml"; }

  std::unique_ptr<StdioRun> start() { return std::make_unique<StdioRun>(env_, work_); }

  // A session of one turn that `reply` answers, ended; gives what it wrote
  // on standard error.
  std::string run_one_turn(const std::string& text, const std::string& reply) {
    fake_->push(Reply::message(reply));
    fake_->push(Reply::message("A title"));
    auto run = start();
    run->send({{"type", "send_message"}, {"text", text}});
    EXPECT_TRUE(run->wait_for_state(turn_over)) << run->err();
    EXPECT_EQ(run->finish(), 0) << run->err();
    return run->err();
  }

  // A session whose model has run `command` in the shell tool, which is
  // still running.
  std::unique_ptr<StdioRun> start_long_command(const std::string& command) {
    fake_->push(Reply::calls({call("b1", "bash", {{"command", command}})}));
    auto run = start();
    run->send({{"type", "send_message"}, {"text", "run the long job"}});
    EXPECT_TRUE(run->wait_for_state([](const ui::AppState& s) {
      return std::holds_alternative<ui::BashPanelState::Running>(s.bash_panel.value);
    })) << run->err();
    return run;
  }

  // Whether any model request the fake got holds `text`.
  bool some_request_holds(const std::string& text) const {
    return std::ranges::any_of(fake_->requests(),
                               [&](const auto& r) { return r.body.find(text) != std::string::npos; });
  }

  test::TempDir root_;
  std::string work_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<fake_provider::FakeProvider> fake_;
};

TEST_F(StdioWiring, TheModelsTodosReachThePanelAndTheFileAndADelegationRunsItsSubAgent) {
  make_home();
  // The standard home's main agent, given a sub-agent.
  std::string config = read_file(config_file());
  const std::string plain = "      main: {model: fast}\n";
  config.replace(config.find(plain), plain.size(),
                 "      main:\n"
                 "        model: fast\n"
                 "        subagents:\n"
                 "          reviewer: {prompt: Review the change you are given.}\n");
  std::ofstream(config_file()) << config;

  fake_->push(Reply::calls({call("t1", "todo", {{"action", "add"}, {"tasks", {"Review the parser"}}})}));
  fake_->push(Reply::calls(
      {call("d1", "delegate",
            {{"role", "reviewer"}, {"task", "Review src/parser.cpp for bounds errors"}, {"parent_task_id", 1}})}));
  fake_->push(Reply::message("The parser checks every bound."));  // the sub-agent's answer
  fake_->push(Reply::message("The review is done."));
  fake_->push(Reply::message("Parser review"));  // the title, asked once the turn replied

  auto run = start();
  run->send({{"type", "send_message"}, {"text", "Plan the review and hand it to the reviewer"}});
  ASSERT_TRUE(run->wait_for_state(turn_over)) << run->err();

  const auto states = run->states();
  const ui::AppState& last = states.back();
  EXPECT_TRUE(has_row(last, [](const ChatMessage& m) { return m.content == "The review is done."; })) << describe(last);
  ASSERT_EQ(last.todo.items.size(), 1u);
  EXPECT_EQ(last.todo.items[0].id, 1u);
  EXPECT_EQ(last.todo.items[0].text, "Review the parser");
  // The delegate call found the item and its sub-agent ran.
  bool delegated = false;
  for (const auto& s : states) {
    delegated |= has_row(s, [](const ChatMessage& m) {
      return m.role == MessageRole::ToolResult && m.tool_name == "delegate" && m.tool_result &&
             m.tool_result->find("The parser checks every bound.") != std::string::npos;
    });
  }
  EXPECT_TRUE(delegated);
  const auto requests = fake_->requests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_NE(requests[2].body.find("Review src/parser.cpp for bounds errors"), std::string::npos);
  EXPECT_NE(requests[3].body.find("The parser checks every bound."), std::string::npos);
  EXPECT_FALSE(some_request_holds("Unknown parent_task_id"));

  EXPECT_EQ(run->finish(), 0) << run->err();
  const auto saved = saved_conversations(root_ / "data");
  ASSERT_EQ(saved.size(), 1u);
  const Json file = Json::parse(saved[0]);
  ASSERT_EQ(file["todos"]["tasks"].size(), 1u) << saved[0].substr(0, 400);
  EXPECT_EQ(file["todos"]["tasks"][0]["task"], "Review the parser");
}

TEST_F(StdioWiring, TheCaptureFileRecordsTheModelCalls) {
  make_home();
  const fs::path capture = root_ / "capture.jsonl";
  env_["CORVANE_SNIFF"] = capture.string();
  const std::string err = run_one_turn("a message worth capturing", "Captured reply");
  ASSERT_TRUE(fs::exists(capture)) << err;
  std::vector<std::string> dirs;
  bool prompt = false, reply = false;
  for (const auto& line : lines_of(read_file(capture))) {
    const Json record = Json::parse(line);
    dirs.push_back(record["dir"].get<std::string>());
    prompt |= record["dir"] == "req" && line.find("a message worth capturing") != std::string::npos;
    reply |= record["dir"] == "res" && line.find("Captured reply") != std::string::npos;
  }
  ASSERT_GE(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], "req");
  EXPECT_EQ(dirs[1], "res");
  EXPECT_TRUE(prompt);
  EXPECT_TRUE(reply);
}

// Ollama's agent has no hook to see a stop between tool calls, so one stop
// has to end its turn at once, and the command with it.
TEST_F(StdioWiring, OneStopEndsAnOllamaTurnAndItsCommand) {
  make_home_with_config("providers:\n"
                        "  - name: local\n"
                        "    type: ollama\n"
                        "    base_url: " +
                        fake_->base_url() +
                        "\n"
                        "    models:\n"
                        "      - {name: llama3:8b, alias: fast, context_size: 32000}\n"
                        "profiles:\n"
                        "  work:\n"
                        "    agents:\n"
                        "      main: {model: fast}\n");
  auto run = start_long_command("echo $$ > pid.txt; exec sleep 600");
  if (HasFailure()) return;
  run->send({{"type", "stop"}});
  ASSERT_TRUE(run->wait_for_state(
      [](const ui::AppState& s) {
        return !s.is_running && has_row(s, [](const ChatMessage& m) {
          return m.role == MessageRole::System && m.content.starts_with("Agent stopped by user");
        });
      },
      30s))
      << "one stop did not end the turn\n"
      << describe(run->states().back()) << run->err();
  EXPECT_TRUE(has_row(run->states().back(), [](const ChatMessage& m) {
    return m.content == "Agent stopped by user (killed 1 shell process)";
  })) << describe(run->states().back());

  pid_t pid = 0;
  std::ifstream(fs::path(work_) / "pid.txt") >> pid;
  ASSERT_GT(pid, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the command still runs";
  EXPECT_EQ(run->finish(), 0) << run->err();
}

// A command a stop kills is shown as interrupted, as the model is told,
// never as a success.
TEST_F(StdioWiring, ACommandAStopKilledShowsAsInterruptedAsTheModelIsTold) {
  make_home();
  auto run = start_long_command("echo started; exec sleep 600");
  if (HasFailure()) return;
  // The first stop waits for the tool call; the second one cuts it short.
  run->send({{"type", "stop"}});
  ASSERT_TRUE(run->wait_for_state([](const ui::AppState& s) { return s.stop_pending; })) << run->err();
  run->send({{"type", "stop"}});
  ASSERT_TRUE(run->wait_for_state([](const ui::AppState& s) {
    return !s.is_running && has_row(s, [](const ChatMessage& m) { return m.role == MessageRole::ToolResult; });
  })) << describe(run->states().back())
      << run->err();

  const ui::AppState last = run->states().back();
  const auto result = std::ranges::find_if(last.chat.messages, [](const ChatMessage& m) {
    return m.role == MessageRole::ToolResult && m.tool_name == "bash";
  });
  ASSERT_NE(result, last.chat.messages.end());
  EXPECT_EQ(result->content,
            "⏹ INTERRUPTED: the turn was stopped before `bash` returned. Its side effects may have happened; check "
            "before redoing.");

  // The next turn tells the model the same. The title request may come
  // before it or after, so both get the same answer.
  fake_->push(Reply::message("Understood."));
  fake_->push(Reply::message("Understood."));
  run->send({{"type", "send_message"}, {"text", "what happened?"}});
  ASSERT_TRUE(run->wait_for_state(replied("Understood."))) << run->err();
  EXPECT_TRUE(some_request_holds("INTERRUPTED: the turn was stopped before `bash` returned."));
  EXPECT_EQ(run->finish(), 0) << run->err();
}

// What is typed and the message a control sends are one action: in either
// order, the first stop waits for the running tool call and the second one
// cuts it short, with the same rows, and no typed text reaches the model;
// "/exit" ends the program as shutdown does. Only a typed "/pause" is
// answered when no sub-agent runs.
TEST_F(StdioWiring, TypedControlsAreTheActionsOfTheirMessages) {
  make_home();
  const auto typed = [](std::string text) { return Json{{"type", "send_message"}, {"text", std::move(text)}}; };
  const Json stop{{"type", "stop"}};
  struct Order {
    Json first, second, last;
  };
  const Order orders[] = {{stop, typed("/stop"), typed("/exit")}, {typed("/stop"), stop, Json{{"type", "shutdown"}}}};
  std::vector<std::vector<std::string>> transcripts;
  for (const auto& order : orders) {
    SCOPED_TRACE(order.first.dump());
    const std::size_t asked = fake_->requests().size();
    auto run = start_long_command("echo started; exec sleep 600");
    if (HasFailure()) return;
    run->send(order.first);
    ASSERT_TRUE(run->wait_for_state([](const ui::AppState& s) { return s.stop_pending; })) << run->err();
    run->send(order.second);
    ASSERT_TRUE(run->wait_for_state([](const ui::AppState& s) {
      return !s.is_running && has_row(s, [](const ChatMessage& m) { return m.role == MessageRole::ToolResult; });
    })) << describe(run->states().back())
        << run->err();
    run->send({{"type", "pause"}});
    run->send(typed("/pause"));
    ASSERT_TRUE(run->wait_for_state([](const ui::AppState& s) {
      return has_row(s, [](const ChatMessage& m) { return m.content == "No sub-agent running."; });
    })) << describe(run->states().back())
        << run->err();

    const ui::AppState last = run->states().back();
    std::vector<std::string> rows;
    for (const auto& m : last.chat.messages) {
      // How long the turn worked is the one thing that differs.
      if (m.content.starts_with("worked for ")) continue;
      rows.push_back(fmt::format("[{}] {} {}", ui::kMessageRoles[static_cast<std::size_t>(m.role)], m.content,
                                 m.tool_result.value_or("")));
    }
    EXPECT_EQ(std::ranges::count(rows, "[system] No sub-agent running. "), 1)
        << fmt::format("{}", fmt::join(rows, "\n"));
    transcripts.push_back(std::move(rows));
    EXPECT_EQ(fake_->requests().size(), asked + 1);  // only the turn's own request
    EXPECT_EQ(run->end_with(order.last), 0) << run->err();
  }
  EXPECT_EQ(transcripts[0], transcripts[1]);
  EXPECT_FALSE(
      std::ranges::any_of(transcripts[0], [](const std::string& r) { return r.find("/stop") != std::string::npos; }));
}

TEST_F(StdioWiring, BackgroundCommandsRunInTheSessionsFolderAfterAChange) {
  make_home();
  const fs::path other = root_ / "other";
  fs::create_directories(other);
  const fs::path other_dir = fs::canonical(other);
  // The process stays up, so no output turn follows.
  fake_->push(
      Reply::calls({call("g1", "bash_bg", {{"action", "start"}, {"command", "pwd > where.txt; exec sleep 600"}})}));
  fake_->push(Reply::message("It runs."));
  fake_->push(Reply::message("A title"));

  auto run = start();
  run->send({{"type", "switch_cwd"}, {"path", other_dir.string()}});
  ASSERT_TRUE(run->wait_for_state([&](const ui::AppState& s) {
    return s.welcome && s.welcome->cwd == other_dir && !s.is_running && !s.command_running;
  })) << run->err();
  run->send({{"type", "send_message"}, {"text", "start the watcher"}});
  ASSERT_TRUE(run->wait_for_state(replied("It runs."))) << run->err();

  EXPECT_EQ(run->states().back().bg.running_count, 1u);
  for (int i = 0; i < 500 && !fs::exists(other_dir / "where.txt"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(other_dir / "where.txt"), other_dir.string() + "\n");
  EXPECT_FALSE(fs::exists(fs::path(work_) / "where.txt"));
  EXPECT_EQ(run->finish(), 0) << run->err();
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Each background process holds a few descriptors. The start raises the
// soft descriptor limit to the hard one; under a low hard limit the bound
// of background processes shrinks with it, so the ones past it get the
// bound's refusal and every step is still saved.
TEST_F(StdioWiring, BackgroundProcessesAreCappedWithARefusalAndSavesGoOn) {
  struct Case {
    std::string nofile;  // prlimit's soft:hard
    std::size_t bound;
  };
  std::vector<Case> cases{{"256:256", 32}};
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  // A low soft limit alone is raised: the whole bound.
  if (own.rlim_max >= 512) cases.push_back({"256:", 64});
  constexpr std::size_t kAsked = 200;
  std::size_t saved_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nofile);
    make_home();
    std::vector<ScriptedToolCall> calls;
    for (std::size_t i = 1; i <= kAsked; ++i) {
      calls.push_back(call("s" + std::to_string(i), "bash_bg", {{"action", "start"}, {"command", "exec sleep 600"}}));
    }
    fake_->push(Reply::calls(std::move(calls)));
    fake_->push(Reply::message("All started that could be."));
    fake_->push(Reply::message("A title"));

    auto run = std::make_unique<StdioRun>(env_, work_, "/usr/bin/prlimit",
                                          std::vector<std::string>{"--nofile=" + c.nofile, CORVANE_BIN, "--stdio"});
    run->send({{"type", "send_message"}, {"text", "start two hundred watchers"}});
    ASSERT_TRUE(run->wait_for_state(replied("All started that could be."))) << run->err();
    const ui::AppState last = run->states().back();
    EXPECT_EQ(last.bg.running_count, c.bound);
    const std::string refusal = fmt::format(
        "bash_bg start: cannot start the background process: {} background processes are running already, "
        "the most Corvane keeps at once. Stop one that is no longer needed (action `stop`), then start this one.",
        c.bound);
    std::size_t started = 0, refused = 0;
    for (const auto& m : last.chat.messages) {
      if (m.role != MessageRole::ToolResult || !m.tool_result) continue;
      started += m.tool_result->starts_with("Started #");
      refused += *m.tool_result == refusal;
    }
    EXPECT_EQ(started, c.bound);
    EXPECT_EQ(refused, kAsked - c.bound);
    EXPECT_EQ(run->err().find("Failed to persist"), std::string::npos) << run->err();
    EXPECT_EQ(run->err().find("Too many open files"), std::string::npos) << run->err();
    EXPECT_EQ(run->finish(), 0) << run->err();

    // Every result is on disk, the refusals too.
    const auto saved = saved_conversations(root_ / "data");
    ASSERT_EQ(saved.size(), saved_before + 1);
    saved_before = saved.size();
    const auto ours = std::ranges::find_if(saved, [&](const std::string& text) {
      return count_of(text, "background processes are running already") == kAsked - c.bound;
    });
    ASSERT_NE(ours, saved.end());
    EXPECT_EQ(count_of(*ours, "Started #"), c.bound);
    EXPECT_NE(ours->find("All started that could be."), std::string::npos);
  }
}

TEST_F(StdioWiring, AnMcpToolNameTwoServersOfferIsKeptOnceAndTheWarningNamesBoth) {
  const char* node = "/usr/bin/node";
  const std::string server =
      std::string(CORVANE_MCP_NODE_MODULES) + "/@modelcontextprotocol/server-everything/dist/index.js";
  if (::access(node, X_OK) != 0) GTEST_SKIP() << "node is not installed: the MCP servers from npm need it";
  ASSERT_TRUE(fs::exists(server)) << "the MCP servers from npm are missing: run scripts/deps.sh";
  make_home("mcps:\n"
            "  - {name: first, command: " +
            std::string(node) + ", args: [" + server +
            ", stdio]}\n"
            "  - {name: second, command: " +
            std::string(node) + ", args: [" + server + ", stdio]}\n");
  const std::string err = run_one_turn("which tools do you have?", "Tools seen.");
  EXPECT_NE(err.find("MCP tool 'echo' of server 'second' is left out: server 'first' already offers a tool 'echo'"),
            std::string::npos)
      << err;
  const auto requests = fake_->requests();
  ASSERT_FALSE(requests.empty());
  // The model is offered the first server's tool once.
  const std::string& body = requests[0].body;
  int echoes = 0;
  for (auto at = body.find(R"("name":"echo")"); at != std::string::npos; at = body.find(R"("name":"echo")", at + 1)) {
    ++echoes;
  }
  EXPECT_EQ(echoes, 1) << body.substr(0, 2000);
}

// A page fetched by the model goes through the program's one HTTP client,
// and the tool, the client and the page's links read URLs the same way: an
// address with a fragment is fetched, a relative redirect is followed, and
// a relative link comes back as the address the client would dial.
TEST_F(StdioWiring, AFetchedPageReachesTheModelWithItsLinksAsTheClientReadsThem) {
  test::HttpTestServer site;
  site.route("/old", [](const test::ReceivedRequest&) { return test::Reply::redirect(302, "docs/guide.html"); });
  site.route("/docs/guide.html", [](const test::ReceivedRequest&) {
    test::Reply page = test::Reply::text(
        "<html><head><title>Guide</title></head><body><p>Read the <a href=\"../start here.html#intro\">start</a>."
        "</p></body></html>");
    page.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return page;
  });
  make_home();
  fake_->push(Reply::calls({call("f1", "fetch_page", {{"url", site.url("/old") + "#top"}})}));
  fake_->push(Reply::message("Read."));
  fake_->push(Reply::message("A title"));
  auto run = start();
  run->send({{"type", "send_message"}, {"text", "read the guide"}});
  ASSERT_TRUE(run->wait_for_state(replied("Read."))) << run->err();
  EXPECT_EQ(run->finish(), 0) << run->err();

  std::vector<std::string> paths;
  for (const auto& r : site.requests()) paths.push_back(r.target);
  EXPECT_EQ(paths, (std::vector<std::string>{"/old", "/docs/guide.html"}));
  EXPECT_TRUE(some_request_holds("URL: " + site.url("/docs/guide.html")));
  EXPECT_TRUE(some_request_holds("Read the [start](" + site.url("/start%20here.html#intro") + ")."))
      << (fake_->requests().empty() ? std::string() : fake_->requests().back().body.substr(0, 3000));
}

// An embeddings endpoint that answers every input with a vector of its
// length, and keeps what it was sent.
class FakeEmbeddings {
 public:
  FakeEmbeddings() {
    server_.route("/v1/embeddings", [](const test::ReceivedRequest& r) {
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (body.is_discarded() || !body.contains("input")) return test::Reply::text("bad request", 400);
      nlohmann::json data = nlohmann::json::array();
      for (const auto& input : body["input"]) {
        const auto n = static_cast<float>(input.get<std::string>().size());
        data.push_back({{"object", "embedding"}, {"index", data.size()}, {"embedding", {1.0f, n, 0.5f, 0.25f}}});
      }
      return test::Reply::text(nlohmann::json{{"object", "list"}, {"data", data}, {"model", "m"}}.dump());
    });
  }
  // The profile keys of a store at `db_path` (relative: in the session's folder).
  [[nodiscard]] std::string profile_keys(const std::string& db_path) const {
    return "    vector_db:\n      db_path: " + db_path + "\n      embeddings: {base_url: '" + server_.url("/v1") +
           "', model: m, dimensions: 4}\n";
  }
  [[nodiscard]] bool any_request_holds(const std::string& text) const {
    return std::ranges::any_of(server_.requests(),
                               [&](const auto& r) { return r.body.find(text) != std::string::npos; });
  }
  [[nodiscard]] std::size_t requests() const { return server_.requests().size(); }

 private:
  test::HttpTestServer server_;
};

TEST_F(StdioWiring, DocIndexInARepositoryReadsOnlyWhatGitListsAndDocSearchFindsIt) {
  FakeEmbeddings embeddings;
  make_home(embeddings.profile_keys("vectors.db"));
  const fs::path work(work_);
  const auto put = [&](const fs::path& rel, const std::string& text) {
    fs::create_directories((work / rel).parent_path());
    std::ofstream(work / rel) << text;
  };
  put(".gitignore", "build/\nsecret.txt\n");
  put("docs/a.md", "alpha words");
  put("secret.txt", "hunter2 is the password");
  put("build/out.md", "built words");
  ASSERT_EQ(std::system(("cd '" + work_ +
                         "' && git init -q && git -c user.name=t -c user.email=t@t commit -q "
                         "--allow-empty -m one")
                            .c_str()),
            0);
  put("docs/caf\xe9.md", "latin words");  // untracked, and its name is not UTF-8

  fake_->push(Reply::calls({call("i1", "doc_index", {{"path", ""}, {"recursive", true}})}));
  fake_->push(Reply::calls({call("s1", "doc_search", {{"query", "alpha words"}, {"k", 1}})}));
  fake_->push(Reply::message("Indexed."));
  fake_->push(Reply::message("A title"));
  auto run = start();
  run->send({{"type", "send_message"}, {"text", "index the repository"}});
  ASSERT_TRUE(run->wait_for_state(replied("Indexed."))) << run->err();
  EXPECT_EQ(run->finish(), 0) << run->err();

  // .gitignore is the unsupported file; a.md the only one read.
  EXPECT_TRUE(some_request_holds("Indexed 1 file(s), updated 0, skipped 0 (unchanged), 1 unsupported. 1 chunk(s)"))
      << (fake_->requests().size() > 1 ? fake_->requests()[1].body.substr(0, 3000) : std::string());
  EXPECT_TRUE(some_request_holds("[1] docs/a.md (chunk 0, score "));
  EXPECT_EQ(embeddings.requests(), 2u);  // the file's chunk, then the query
  for (const char* kept_out : {"hunter2", "built words", "latin words", "[core]", "ref: refs/heads"}) {
    EXPECT_FALSE(embeddings.any_request_holds(kept_out)) << kept_out;
  }
  // The state folder beside the store shows in no git status.
  EXPECT_TRUE(fs::is_directory(work / "vectors.db.corvane"));
  EXPECT_NE(std::system(("cd '" + work_ + "' && git status --porcelain | grep -q corvane").c_str()), 0);
}

}  // namespace
}  // namespace corvane::e2e
