// A session's main agent built from a configuration for each provider type
// and prompted against the fake provider: the request carries the system
// prompt, the planned tools in order and the model's settings; the hook
// records the turn and ends prompts on a stop or a due compaction.
#include "assembly/agent_builder.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "assembly/test_support.h"
#include "fake_provider.h"
#include "llm/tool_definition.h"
#include "runtime/runtime.h"
#include "tools/time_budget.h"

namespace corvane::assembly {
namespace {

using fake_provider::FakeProvider;
using fake_provider::Json;
using fake_provider::Reply;
using namespace std::chrono_literals;

// One row of the provider table: what goes into the configuration and what the built agent and its
// first request must show for it.
struct Kind {
  std::string type;   // in config.yaml
  std::string model;  // the provider's model id
  std::string path;   // where the fake provider gets the request
  bool vision;        // what the model's name (or type) gives
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.type; }

// The order is relied on below: the build tests pick rows by index, and the hooked suite leaves
// out Ollama by dropping the last row.
const Kind kKinds[] = {
    {"openrouter", "vendor/model-x", "/api/v1/chat/completions", false},
    {"openai", "gpt-4o-mini", "/responses", true},
    {"anthropic", "claude-x", "/v1/messages", true},
    {"llamacpp", "local-model", "/chat/completions", false},
    {"ollama", "llama3:8b", "/api/chat", false},
};

// One configuration serves all five types, so it sets more than any single provider sends; the
// test on settings checks which values reach the request. The padded prompt and the disabled
// pdf_read are there to be trimmed and filtered.
std::string config_yaml(const Kind& kind, const std::string& url, bool with_key = true) {
  std::string yaml = "providers:\n  - name: fake\n    type: " + kind.type + "\n";
  if (with_key) yaml += "    api_key: sk-test\n";
  // OpenRouter's address is left out of the file because the parameterized fixture points it at
  // the fake provider through the client options instead.
  if (kind.type != "openrouter") yaml += "    base_url: " + url + "\n";
  yaml += "    models:\n      - name: " + kind.model + R"(
        alias: main-model
        max_tokens: 1234
        temperature: 0.25
        extra_params: {seed: 7}
        prompt_caching: auto
profiles:
  work:
    tools:
      disabled: [pdf_read]
    agents:
      main:
        model: main-model
        prompt: "  Be brief.  "
        subagents:
          reviewer:
            prompt: Review the change.
general:
  search:
    base_url: http://search.test
)";
  return yaml;
}

// Given explicitly, so the tools and prompt do not depend on which shell the machine running the
// tests has.
const tools::shell::ShellKind kBash{tools::shell::ShellKind::Kind::Posix, "/bin/bash"};

// The request's system prompt, tool names, max tokens, temperature.
struct Sent {
  // A field the request left out stays a null Json, which lets a test compare against Json() to
  // say that nothing was sent.
  std::string system;
  std::vector<std::string> tools;
  Json max_tokens;
  Json temperature;
};

// Brings the request layouts to one form. Anthropic and OpenAI have a top-level field for the
// system prompt, while the other three send it as the first message and nest each tool's name
// under `function`.
Sent sent_of(const std::string& type, const Json& body) {
  Sent s;
  if (type == "anthropic") {
    const Json& system = body["system"];
    // Anthropic's system prompt may be a plain string or a list of text blocks; with a list, the
    // first block is the one read.
    s.system = system.is_string() ? system.get<std::string>() : system[0]["text"].get<std::string>();
    for (const Json& t : body["tools"]) s.tools.push_back(t["name"]);
    s.max_tokens = body["max_tokens"];
    s.temperature = body.value("temperature", Json());
  } else if (type == "openai") {
    s.system = body["instructions"];
    for (const Json& t : body["tools"]) s.tools.push_back(t["name"]);
    s.max_tokens = body["max_output_tokens"];
    s.temperature = body.value("temperature", Json());
  } else {
    s.system = body["messages"][0]["content"];
    for (const Json& t : body["tools"]) s.tools.push_back(t["function"]["name"]);
    // Ollama keeps its sampling settings in an `options` object. An empty object as the default
    // makes the lookups below give null when it is absent.
    const Json options = body.value("options", Json::object());
    s.max_tokens = type == "ollama" ? options.value("num_predict", Json()) : body["max_tokens"];
    s.temperature = type == "ollama" ? options.value("temperature", Json()) : body.value("temperature", Json());
  }
  return s;
}

// Runs each test against a fake provider of its own, with queued replies and recorded requests.
// The session state lives in a temporary directory whose AGENTS.md must turn up in the system
// prompt.
class ProvidersAgent : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    auto server = FakeProvider::start();
    // A fatal failure here ends SetUp and keeps the test body from running, so the bodies can use
    // server_ without checking it.
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    std::ofstream(dir_ / "AGENTS.md") << "Use make.\n";
  }

  // The registry and shell are replaced but the HTTP client is real, so requests travel over a
  // connection to the fake provider. The binding is taken from the same configuration object the
  // context holds.
  RebuildContext context(const std::string& yaml) {
    auto config = test::parse_config(yaml);
    RebuildContext c(config, test::bound_of(*config));
    c.shell = kBash;
    c.tools = test::fake_registry();
    c.clients.openrouter_base_url = server_->base_url() + "/api/v1";
    c.clients.http = net::ClientBuilder().connect_timeout(10s).read_timeout(30s).build();
    return c;
  }

  // Two results are nested here: the outer one tells whether the task ran at all, the inner one
  // how the prompt ended. A failed task is turned into a cancellation with its own reason text, so
  // tests deal with one error type. The history is empty in each call.
  std::expected<llm::PromptResponse, llm::PromptError> prompt(const BuiltAgent& built, std::string text) {
    auto r = runtime_.block_on(built.agent.prompt_with_history(llm::Message::user(std::move(text)), {}));
    if (!r) return std::unexpected(llm::PromptError::cancelled("test: the prompt task failed", {}));
    return std::move(*r);
  }

  const Kind& kind() const { return GetParam(); }

  // Declared first and so destroyed last, after the server and the state. dir_ must likewise stay
  // ahead of state_, whose initializer reads its path.
  runtime::Runtime runtime_{runtime::RuntimeOptions{1, 1}};
  std::unique_ptr<FakeProvider> server_;
  test::TempDir dir_;
  std::shared_ptr<state::StateManager> state_ = test::make_state(dir_.path());
};

// Covers a whole turn of two requests: the first reply calls the `think` tool, the second ends the
// turn with text.
TEST_P(ProvidersAgent, AnswersATurnWithItsPromptToolsAndSettings) {
  const RebuildContext c = context(config_yaml(kind(), server_->base_url()));
  const config::ResolvedModel& model = c.bound.agent().model();
  auto built = build_bound_agent(model, c, state_);
  ASSERT_TRUE(built) << built.error();
  const bool ollama = kind().type == "ollama";
  const bool anthropic = kind().type == "anthropic";
  EXPECT_EQ(built->provider_kind, kind().type);
  EXPECT_EQ(built->model, kind().model);
  EXPECT_EQ(built->supports_vision, kind().vision);
  EXPECT_EQ(built->preserve_reasoning, anthropic);
  EXPECT_FALSE(built->display_reasoning);
  EXPECT_EQ(built->events.has_value(), !ollama);

  // Replies are served in the order they are pushed, so the tool call must be queued before the
  // final message.
  server_->push(Reply::calls({{"c1", "think", Json{{"thought", "plan"}}}}, "Thinking first."));
  server_->push(Reply::message("All done.", 40, 5));
  auto r = prompt(*built, "hi");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "All done.");

  const auto requests = server_->requests();
  // One request for the prompt and one carrying the tool's result; a third would mean the agent
  // went on after its final text.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kind().path);
  const Json body = requests[0].json();
  const Sent sent = sent_of(kind().type, body);

  // The system prompt, headings and quoted lines in their places.
  EXPECT_TRUE(sent.system.starts_with("# System Message\n\nYou are Corvane, a coding agent")) << sent.system;
  for (const char* line :
       {"\n# Working Principles\n", "\n# Shell Tool Usage\n", "\n# Memory.md \n",
        "\n# Environment Information\n\n- **Current Working Directory**: ", "- **Corvane Version**: 0.30.0\n",
        "- **Shell**: bash (/bin/bash) — your shell tools are `bash` and `bash_bg`.", "\n# Agents.md Content\n"}) {
    EXPECT_NE(sent.system.find(line), std::string::npos) << line;
  }
  // The configured prompt has two spaces on each side, so this ending also shows that it is
  // trimmed and that the directory's AGENTS.md comes before the instructions.
  EXPECT_TRUE(sent.system.ends_with("\nUse make.\n\n# Instructions\n\nBe brief.\n"));

  // The plan's order, pdf_read filtered, the image tool for Anthropic only,
  // delegate after the built-in tools.
  std::vector<std::string> tools{"file_create",    "file_str_replace", "file_insert", "file_read",
                                 "list_directory", "fetch_url",        "fetch_page",  "todo",
                                 "think",          "bash_bg",          "bash",        "web_search"};
  if (anthropic) tools.emplace_back("view_image");
  tools.emplace_back("delegate");
  EXPECT_EQ(sent.tools, tools);
  // The count includes delegate and, for Anthropic, the image tool: 13 tools for the others, 14
  // there.
  EXPECT_EQ(built->builtin_tool_count, tools.size());
  EXPECT_EQ(built->mcp_tool_count, 0u);

  // Max tokens for all but Ollama, the temperature only for Ollama, the
  // extra parameters only for llama.cpp, caching only for Anthropic.
  EXPECT_EQ(sent.max_tokens, ollama ? Json() : Json(1234));
  EXPECT_EQ(sent.temperature, ollama ? Json(0.25) : Json());
  EXPECT_EQ(body.value("seed", Json()), kind().type == "llamacpp" ? Json(7) : Json());
  // Searching the whole serialized body finds a cache mark wherever it sits, and shows for the
  // other types that there is none at all.
  EXPECT_EQ(body.dump().find("cache_control") != std::string::npos, anthropic);
  if (anthropic) {
    EXPECT_EQ(requests[0].header("x-api-key"), "sk-test");
  } else if (ollama) {
    EXPECT_FALSE(requests[0].header("authorization"));
  } else {
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
  }

  // The hook put the turn's rows into the session; Ollama runs without one.
  std::vector<ui::MessageRole> roles;
  // Two replies arrive but one Agent row is expected: the text sent along with the tool call. The
  // hook adds no row for the final reply, nor one for the prompt.
  for (const auto& row : state_->chat().get_chat_messages()) roles.push_back(row.role);
  if (ollama) {
    EXPECT_TRUE(roles.empty());
    EXPECT_EQ(built->hook->stats()->stats.total_api_calls, 0u);
  } else {
    EXPECT_EQ(roles, (std::vector<ui::MessageRole>{ui::MessageRole::Agent, ui::MessageRole::ToolCall,
                                                   ui::MessageRole::ToolResult}));
    const auto stats = state_->stats().get_stats();
    EXPECT_EQ(stats.total_api_calls, 2u);
    // The figure comes from the second reply, pushed with 40 input tokens, as it was the last
    // request to complete.
    EXPECT_EQ(stats.last_orchestrator_input_tokens, 40u);
    std::size_t events = 0;
    while (built->events->try_receive()) ++events;
    EXPECT_EQ(events, 6u);  // two requests and their completions, a call and its result
  }
}

// The provider types whose agents run with the hook (all but Ollama).
class ProvidersHookedAgent : public ProvidersAgent {};

// Both endings come from the hook before anything is sent, which the request count at the end
// confirms: only the prompt between them reached the provider.
TEST_P(ProvidersHookedAgent, TheHookEndsAPromptOnAStopOrADueCompaction) {
  const RebuildContext c = context(config_yaml(kind(), server_->base_url()));
  auto built = build_bound_agent(c.bound.agent().model(), c, state_);
  ASSERT_TRUE(built) << built.error();
  // Gives a readable text for other outcomes too, so a prompt that succeeds or fails differently
  // shows up as a plain string mismatch.
  const auto reason = [](const std::expected<llm::PromptResponse, llm::PromptError>& r) {
    const auto* cancelled = r ? nullptr : std::get_if<llm::PromptError::Cancelled>(&r.error().cause);
    return cancelled ? cancelled->reason : std::string("(not cancelled)");
  };

  // Marks a turn as running before the stop is requested, as in a real turn; the flag is cleared
  // again below so that the next prompt is not stopped.
  state_->turns().set_running(true);
  (void)state_->turns().request_stop();
  EXPECT_EQ(reason(prompt(*built, "hi")), "stop");
  state_->turns().set_running(false);

  // The 900 input tokens reported here become the session's last known usage. Against the window
  // of 1000 set below that is 0.9, above the threshold of 0.8, so the following prompt is cut
  // short.
  server_->push(Reply::message("One.", 900, 5));
  ASSERT_TRUE(prompt(*built, "hi"));
  state::ContextManager context;
  context.settings.keep_recent = 0;
  context.window_size = 1000;  // 900 input tokens pass 0.8 of it
  // Installed only after the first successful prompt, so that prompt runs without these limits.
  state_->facts().init_context_manager(context);
  state_->chat().add_user_message("more");
  EXPECT_EQ(reason(prompt(*built, "again")), "compact");
  // The stopped prompt and the one due for compaction left no request; the single one belongs to
  // "One.".
  EXPECT_EQ(server_->requests().size(), 1u);
}

// The generator uses the type as the test's suffix, so a failure names its provider instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Providers, ProvidersAgent, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return info.param.type; });
// Ending one element early drops Ollama, whose agent has no hook that could end a prompt.
INSTANTIATE_TEST_SUITE_P(Providers, ProvidersHookedAgent, ::testing::ValuesIn(std::begin(kKinds), std::end(kKinds) - 1),
                         [](const auto& info) { return info.param.type; });

// Starts no provider, since most of these tests look at building alone; the one that prompts an
// agent starts its own.
class ProvidersAgentBuild : public ::testing::Test {
 protected:
  RebuildContext context(const Kind& kind, bool with_key) {
    auto config = test::parse_config(config_yaml(kind, "http://127.0.0.1:9", with_key));
    RebuildContext c(config, test::bound_of(*config));
    c.tools = test::fake_registry();
    c.clients = test::with_client();
    return c;
  }

  test::TempDir dir_;
  std::shared_ptr<state::StateManager> state_ = test::make_state(dir_.path());
};

// Errors are compared in full, so the test fixes both the message and the alias put in front of
// it.
TEST_F(ProvidersAgentBuild, KeysAndEndpointsTheBuildChecks) {
  struct Case {
    Kind kind;
    bool with_key;
    std::string want;  // "ok" or the error
  };
  // Only the first two types insist on a key. The other three build without one, and no request is
  // made to find out whether the provider would accept that.
  const Case cases[] = {
      {kKinds[0], false, "failed to build agent for `main-model`: OpenRouter API key not configured"},
      {kKinds[1], false, "failed to build agent for `main-model`: OpenAI API key not configured"},
      {kKinds[2], false, "ok"},
      {kKinds[3], false, "ok"},
      {kKinds[4], false, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.type);
    const RebuildContext ctx = context(c.kind, c.with_key);
    auto built = build_bound_agent(ctx.bound.agent().model(), ctx, state_);
    EXPECT_EQ(built ? std::string("ok") : built.error(), c.want);
  }

  // An empty key counts as none; an endpoint the clients cannot use fails
  // the client, Ollama's naming it.
  const RebuildContext ctx = context(kKinds[4], false);
  // Copied from a working model and changed only in its provider, so the alias stays `main-model`
  // and appears in the expected errors.
  config::ResolvedModel empty_key = ctx.bound.agent().model();
  empty_key.provider = config::OpenRouterSettings{std::string(), "m", 100, std::nullopt};
  EXPECT_EQ(build_bound_agent(empty_key, ctx, state_).error(),
            "failed to build agent for `main-model`: OpenRouter API key not configured");
  config::ResolvedModel no_model = empty_key;
  no_model.provider = config::OllamaSettings{"http://127.0.0.1:9", "", std::nullopt, std::nullopt};
  no_model.model_name.clear();
  EXPECT_EQ(build_bound_agent(no_model, ctx, state_).error(),
            "failed to build agent for `main-model`: Ollama model not specified");
  config::ResolvedModel bad_url = ctx.bound.agent().model();
  bad_url.provider = config::OllamaSettings{"ftp://box:11434", bad_url.model_name, std::nullopt, std::nullopt};
  EXPECT_EQ(build_bound_agent(bad_url, ctx, state_).error(),
            "failed to build agent for `main-model`: Failed to create Ollama client at ftp://box:11434");
  // Called directly because build_bound_agent passes on the message alone; only the error itself
  // still carries the cause that full() appends.
  auto direct =
      create_provider(bad_url, "", tools::shell::ToolEnv::for_profile(*ctx.config, *ctx.bound.profile(), nullptr),
                      ctx.bound.agent().member, std::nullopt, nullptr, state_, std::nullopt, ctx.tools, {});
  ASSERT_FALSE(direct);
  EXPECT_EQ(
      direct.error().full(),
      "Failed to create Ollama client at ftp://box:11434: `ftp://box:11434` is not an http:// or https:// address");
}

// A failed build followed by a successful one on the same state shows both sides: old values
// survive the first and are replaced by the second.
TEST_F(ProvidersAgentBuild, TheVectorStoreAndProviderTypeChangeOnlyWithABuiltAgent) {
  static int anchor = 0;
  // The aliasing constructor makes a non-null pointer that owns an int but points at `anchor`. It
  // serves for comparing identity only and must not be dereferenced, as no VectorStore exists
  // there; on release the int is destroyed, not a store.
  auto marker =
      std::shared_ptr<vector::VectorStore>(std::make_shared<int>(0), reinterpret_cast<vector::VectorStore*>(&anchor));
  state_->facts().set_vector(marker);
  state_->turns().set_provider_kind(config::ProviderType::Anthropic);
  // OpenRouter without a key fails while the client is made, before anything could be published.
  const RebuildContext failing = context(kKinds[0], false);
  ASSERT_FALSE(build_bound_agent(failing.bound.agent().model(), failing, state_));
  EXPECT_EQ(state_->facts().vector_store(), marker);
  EXPECT_EQ(state_->turns().provider_kind(), config::ProviderType::Anthropic);
  const RebuildContext working = context(kKinds[4], false);
  ASSERT_TRUE(build_bound_agent(working.bound.agent().model(), working, state_));
  EXPECT_EQ(state_->facts().vector_store(), nullptr);  // the stand-in tool environment opens no store
  EXPECT_EQ(state_->turns().provider_kind(), config::ProviderType::Ollama);  // a stop then cancels at once
}

TEST_F(ProvidersAgentBuild, AnAgentWithoutSubAgentsHasNoDelegate) {
  auto config = test::parse_config(R"(
providers:
  - name: fake
    type: anthropic
    models: [{name: claude-x, alias: m}]
profiles:
  work:
    agents:
      main: {model: m}
)");
  RebuildContext c(config, test::bound_of(*config));
  c.tools = test::fake_registry();
  c.clients = test::with_client();
  auto built = build_bound_agent(c.bound.agent().model(), c, state_);
  ASSERT_TRUE(built) << built.error();
  EXPECT_FALSE(built->agent.agent->tools().find("delegate"));
  // The image tool needs no configuration of its own: the Anthropic type and a model with vision
  // are enough.
  EXPECT_TRUE(built->agent.agent->tools().find("view_image"));
  EXPECT_FALSE(built->agent.agent->tools().find("bash"));  // no shell detected
}

// The main agent's tools get the session's todo tool, directory and shell
// panel; a sub-agent's get none of those (sub_agent_test.cpp).
TEST_F(ProvidersAgentBuild, TheMainAgentsToolsAreBuiltForTheSession) {
  RebuildContext c = context(kKinds[2], true);
  c.shell = kBash;
  c.todo = std::make_shared<test::FakeTool>("todo", "the session's list");
  // Shared with the registered builders, which fill it while the agent is built; the assertions
  // then read what each tool was given.
  auto seen = std::make_shared<std::map<std::string, ToolInputs>>();
  auto registry = test::fake_registry();
  for (const char* name : {"todo", "bash", "file_read"}) {
    registry->add(name, [seen, name](const ToolInputs& in) {
      (*seen)[name] = in;
      return in.todo && std::string_view(name) == "todo" ? in.todo : std::make_shared<test::FakeTool>(name);
    });
  }
  c.tools = registry;
  auto built = build_bound_agent(c.bound.agent().model(), c, state_);
  ASSERT_TRUE(built) << built.error();
  // Compares pointers: the tool must be the session's own object, since an equal copy would keep a
  // separate list.
  EXPECT_EQ(seen->at("todo").todo, c.todo);
  EXPECT_TRUE(seen->at("bash").bash_panel);
  EXPECT_EQ(seen->at("bash").state, state_);
  EXPECT_EQ(seen->at("file_read").cwd, dir_.path());
  // The prefixes show that the session's tool was wrapped rather than replaced: its own
  // description is still at the end.
  EXPECT_EQ(built->agent.agent->tools().find("todo")->definition().description,
            "[budget] [purpose] the session's list");
}

// With the program's own tools: every tool carries the purpose field and its
// time budget, only delegate's budget pausing with the session; a
// delegation runs the role's sub-agent against the provider, and its
// events reach the main agent's channel under the role.
TEST_F(ProvidersAgentBuild, TheProgramsToolsAndADelegationEndToEnd) {
  runtime::Runtime rt{runtime::RuntimeOptions{2, 1}};  // outlives the clients
  auto server = FakeProvider::start();
  ASSERT_TRUE(server) << server.error();
  auto config = test::parse_config(config_yaml(kKinds[2], (*server)->base_url(), false));
  // The registry is left at the context's default, the standard one, unlike in the other tests
  // here that build agents.
  RebuildContext c(config, test::bound_of(*config));
  c.shell = kBash;
  c.clients.http = net::ClientBuilder().connect_timeout(10s).read_timeout(30s).build();
  auto built = build_bound_agent(c.bound.agent().model(), c, state_);
  ASSERT_TRUE(built) << built.error();

  const llm::ToolSet& tools = built->agent.agent->tools();
  for (const auto& d : tools.definitions()) {
    SCOPED_TRACE(d.name);
    EXPECT_TRUE(d.parameters["properties"].contains("purpose"));
    // The cast succeeds only if the time budget is the outermost wrapper, the object the tool set
    // itself hands out.
    auto budget = std::dynamic_pointer_cast<tools::TimeBudget>(tools.find(d.name));
    ASSERT_NE(budget, nullptr);
    EXPECT_EQ(budget->pause() != nullptr, d.name == "delegate");
  }
  EXPECT_EQ(std::dynamic_pointer_cast<tools::TimeBudget>(tools.find("bash"))->budget(), std::chrono::seconds(7500));

  (void)state_->todo().add_todo("check the change");
  (*server)->push(Reply::calls({{"d1", "delegate",
                                 Json{{"role", "reviewer"},
                                      {"task", "Look at the diff."},
                                      {"parent_task_id", 1},
                                      {"purpose", "a second look"}}}}));
  (*server)->push(Reply::message("The diff looks fine.", 30, 4));
  (*server)->push(Reply::message("Reviewed: fine.", 50, 3));
  // The queued replies are used across two agents: the first makes the main agent delegate, the
  // second answers the sub-agent, and the third ends the main agent's turn once the delegation has
  // returned.
  auto r = rt.block_on(built->agent.prompt_with_history(llm::Message::user("review it"), {}));
  ASSERT_TRUE(r);
  // The check above covers the task, this one the prompt inside it.
  ASSERT_TRUE(*r) << (*r).error().to_string();
  EXPECT_EQ((*r)->text, "Reviewed: fine.");

  const auto requests = (*server)->requests();
  ASSERT_EQ(requests.size(), 3u);
  // Index 1 is the sub-agent's request, sent between the main agent's two.
  const Json sub = requests[1].json();
  EXPECT_EQ(sub["messages"][0]["content"][0]["text"], "Look at the diff.");
  EXPECT_NE(sub.dump().find("Review the change."), std::string::npos);  // the role's own prompt
  std::vector<std::string> sub_tools;
  for (const Json& t : sub["tools"]) sub_tools.push_back(t["name"]);
  // A sub-agent gets no delegate tool, so delegations cannot nest.
  EXPECT_EQ(std::count(sub_tools.begin(), sub_tools.end(), "delegate"), 0);

  std::size_t from_role = 0;
  // Drains what is queued without waiting, which is enough because the prompt has already
  // returned. The main agent's events are in the same channel, so the source decides what is
  // counted.
  while (auto e = built->events->try_receive()) {
    if (e->source == storage::MessageSource::sub_agent("reviewer")) ++from_role;
  }
  EXPECT_GE(from_role, 2u);  // its request and completion at least
}

// The steps go through the lookups in order: by alias, by provider and model, neither, and last a
// changed agent.
TEST(ProvidersModelAfterCd, KeepsTheModelWhileTheAgentStays) {
  const std::string yaml = R"(
providers:
  - name: fake
    type: ollama
    models:
      - {name: small, alias: s}
      - {name: big, alias: b}
profiles:
  work:
    agents:
      main: {model: s}
      other: {model: b}
)";
  auto config = test::parse_config(yaml);
  const config::Bound before = test::bound_of(*config);
  test::TempDir dir;
  auto state = test::make_state(dir.path());
  // The bound agent's own model is `s`, so getting `b` shows that the session's current choice is
  // kept over the default.
  state->facts().set_model_alias("b");
  RebuildContext same(config, before);
  EXPECT_EQ(model_after_cd(before, same, *state)->alias, "b");
  state->facts().set_model_alias("gone");
  // With an alias the registry does not know, provider `fake` and model `big` must lead to the
  // same entry.
  state->facts().set_provider_name("fake");
  state->facts().set_model("big");
  EXPECT_EQ(model_after_cd(before, same, *state)->alias, "b");
  state->facts().set_model("huge");
  EXPECT_EQ(model_after_cd(before, same, *state).error(), "current model not found in registry");
  // Binds the profile's second agent, `other`. The state still names the unknown model `huge`, so
  // success here shows that the session's model is not consulted once the agent has changed.
  RebuildContext other(config, *config::Bound::bind(before.profile(), 1));
  EXPECT_EQ(model_after_cd(before, other, *state)->alias, "b");
}

TEST(ProvidersConfigErrorsSummary, FirstProblemAndTheCountOfTheRest) {
  using config::ConfigError;
  EXPECT_EQ(config_errors_summary({}), "invalid config");
  const std::vector<ConfigError> three{
      {config::ConfigFileKind::Global,
       {config::PathSeg::key("providers"), config::PathSeg::index(0), config::PathSeg::key("type")},
       "unknown variant"},
      {config::ConfigFileKind::Repo, {}, "b"},
      {config::ConfigFileKind::Global, {}, "c"}};
  // Keys and list positions are joined with dots, so the index 0 becomes a path part of its own,
  // and three problems leave two to count.
  EXPECT_EQ(config_errors_summary(three), "providers.0.type: unknown variant (+2 more)");
  // Takes the middle problem alone: it has no path, so no colon, and nothing follows it, so no
  // count.
  EXPECT_EQ(config_errors_summary(std::span(three).subspan(1, 1)), "b");
}

TEST(ProvidersCompactionModelFor, AFailureCountsOnlyWhileCompactionIsOn) {
  config::ResolvedModel model;
  model.alias = "m";
  model.model_name = "x";
  // OpenRouter without a key fails to give a client, and the same failure is used for both
  // settings of `enabled`.
  model.provider = config::OpenRouterSettings{std::nullopt, "x", 100, std::nullopt};
  config::ContextConfig context;
  auto failed = compaction_model_for(model, context, test::with_client());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "OpenRouter API key not configured");
  context.enabled = false;
  auto none = compaction_model_for(model, context, test::with_client());
  ASSERT_TRUE(none);
  // The result is a success and the pointer in it is null, which is why both are checked.
  EXPECT_EQ(*none, nullptr);
  model.provider =
      config::LlamaCppSettings{"http://127.0.0.1:8080", std::nullopt, "x", 100, std::nullopt, std::nullopt};
  auto built = compaction_model_for(model, context, test::with_client());
  // Compaction is still off here, so a model that can be built is returned regardless of the
  // setting; the switch only decides what a failure means.
  ASSERT_TRUE(built && *built);
  EXPECT_EQ((*built)->agent().kind, DynAgent::Kind::OpenAiChat);
  // The agent inside must carry the summarizer's instructions as its preamble, not a session's
  // system prompt.
  EXPECT_EQ((*built)->agent().agent->settings().preamble, kSummarizerPreamble);
}

}  // namespace
}  // namespace corvane::assembly
