/*
 * Checks the capture through the files it leaves behind. One test runs a whole agent against a
 * scripted model and compares the lines written; others call the sniff functions directly to cover
 * missing labels, existing files, links and the environment variable. The sink and the id counter
 * belong to the process, so the fixture disarms after each test and ids are compared relative to
 * the hook's last one. The truncation test needs no file and stands outside the fixture.
 */
#include "hooks/sniff.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hooks/session_hook.h"
#include "llm/agent.h"
#include "llm/testing/scripted_model.h"
#include "llm/tool_definition.h"
#include "runtime/test_loop.h"
#include "testing/temp_dir.h"

namespace corvane::hooks {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty list, so a missing capture shows up as a wrong line
// count.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The mask drops the file type bits and keeps the permissions. A failed stat gives 0, which
// matches none of the modes expected below.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The line with its time stamp, checked for its form, replaced by "TS".
std::string without_ts(const std::string& line) {
  static const std::regex ts(R"("ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")");
  // A malformed stamp is reported here and the line comes back unchanged, so the caller's
  // comparison fails as well.
  EXPECT_TRUE(std::regex_search(line, ts)) << line;
  return std::regex_replace(line, ts, R"("ts":"TS")");
}

class HooksSniff : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, and before dir_ is destroyed, so the next test does not
  // inherit an open file from this one.
  void TearDown() override { sniff::disarm(); }
  test::TempDir dir_;
};

// The capture's lines for one request with a tool call, its answer and the
// request after it: ids pair them, keys in ascending order, long texts cut.
TEST_F(HooksSniff, GoldenLinesOfAPrompt) {
  const fs::path file = dir_ / "calls.jsonl";
  sniff::init(file);
  ASSERT_TRUE(sniff::enabled());
  EXPECT_EQ(mode_of(file), 0600u);

  auto model = std::make_shared<test::ScriptedModel>();
  llm::CompletionResponse first;
  // The tool call makes the agent run the tool and ask the model again, so two scripted answers
  // yield four lines: request, response, request, response.
  first.choice = {test::call("c1", "read", llm::Json{{"path", "a"}})};
  first.usage = {10, 2, 12, 0, 0};
  first.raw = R"({"id":"x","content":[{"type":"tool_use"}]})";
  model->push(first);
  llm::CompletionResponse second;
  second.choice = {llm::Text{"ok"}};
  second.raw = "not json";
  model->push(second);

  class Long final : public llm::Tool {
   public:
    [[nodiscard]] std::string name() const override { return "read"; }
    [[nodiscard]] llm::ToolDefinition definition() const override { return {"read", "", llm::Json::object()}; }
    boost::asio::awaitable<std::expected<std::string, llm::ToolError>> call(std::string) override {
      // Longer than the 16384 characters a record keeps, so the tool's result is cut in the second
      // request.
      co_return std::string(20000, 'x');
    }
  };
  llm::ToolSet tools;
  ASSERT_TRUE(tools.add(std::make_shared<Long>()));
  auto hook = std::make_shared<SessionHook>();
  hook->set_capture_label({"anthropic", "claude-x"});
  llm::AgentSettings settings;
  settings.max_turns = 5;
  const llm::Agent agent(model, settings, std::move(tools), hook);
  test::TestLoop loop;
  ASSERT_TRUE(loop.run(agent.prompt(llm::Message::user("go"), {})));

  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 4u);
  // Earlier tests in the same process may have taken ids, so the expected ones are derived: the
  // last id is the second request's, the one before it the first's.
  const std::uint64_t id = hook->last_capture_id() - 1;  // the first request's
  const std::string kept = std::string(16384, 'x') + "…[corvane-sniff: truncated, kept 16384 of 20000 chars]";
  const auto first_id = std::to_string(id);
  const auto second_id = std::to_string(id + 1);
  EXPECT_EQ(without_ts(lines[0]),
            R"({"dir":"req","id":)" + first_id +
                R"(,"kind":"logical","lane":"orchestrator","model":"claude-x",)"
                R"("payload":{"history":[],"prompt":{"role":"user","content":[{"type":"text","text":"go"}]}},)"
                R"("provider":"anthropic","ts":"TS"})");
  EXPECT_EQ(without_ts(lines[1]),
            R"({"dir":"res","id":)" + first_id +
                R"(,"kind":"logical","lane":"orchestrator","model":"claude-x",)"
                R"("payload":{"choice":[{"type":"tool_call","id":"c1","name":"read","arguments":"{\"path\":\"a\"}"}],)"
                R"("raw":{"id":"x","content":[{"type":"tool_use"}]},)"
                R"("usage":{"input_tokens":10,"output_tokens":2,"total_tokens":12,"cache_read_input_tokens":0,)"
                R"("cache_creation_input_tokens":0}},"provider":"anthropic","ts":"TS"})");
  // The first prompt and the assistant's call have moved into the history, and the tool's result
  // is now the prompt, under the call's id "c1".
  EXPECT_EQ(
      without_ts(lines[2]),
      R"({"dir":"req","id":)" + second_id +
          R"(,"kind":"logical","lane":"orchestrator","model":"claude-x",)"
          R"("payload":{"history":[{"role":"user","content":[{"type":"text","text":"go"}]},)"
          R"({"role":"assistant","content":[{"type":"tool_call","id":"c1","name":"read","arguments":"{\"path\":\"a\"}"}]}],)"
          R"("prompt":{"role":"user","content":[{"type":"tool_result","id":"c1","content":[{"type":"text","text":")" +
          kept + R"("}]}]}},"provider":"anthropic","ts":"TS"})");
  // The "n" of "not json" could begin null, so the reader fails at the "o", column 2.
  EXPECT_NE(lines[3].find(R"("raw":{"corvane-sniff-error":"expected ident at line 1 column 2"})"), std::string::npos)
      << lines[3];
}

TEST_F(HooksSniff, ASubAgentsLaneAndARequestWithoutALabel) {
  const fs::path file = dir_ / "calls.jsonl";
  sniff::init(file);
  // The id is given directly, so the 7 in the line does not depend on take_id().
  sniff::write_record(sniff::request_record(7, "reviewer", std::nullopt, llm::Message::user("x"), {}));
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("id":7,"kind":"logical","lane":"reviewer","model":null,)"), std::string::npos);
  EXPECT_NE(lines[0].find(R"("provider":null,"ts":)"), std::string::npos);
}

TEST_F(HooksSniff, TheFileIsAppendedAndNeverTakenThroughALink) {
  const fs::path file = dir_ / "calls.jsonl";
  { std::ofstream(file) << "earlier\n"; }
  // Differs from the 0600 used for new files, so a mode reset by init() would show in the check
  // below.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  sniff::init(file);
  sniff::write_record(sniff::request_record(1, "orchestrator", std::nullopt, llm::Message::user("x"), {}));
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_EQ(mode_of(file), 0640u);

  fs::create_symlink(file, dir_ / "link");
  // The link's target is a file that opened a moment ago, so the refusal comes from the link
  // itself. The failed init also ends the running capture.
  sniff::init(dir_ / "link");
  EXPECT_FALSE(sniff::enabled());
  sniff::init(dir_ / "missing" / "calls.jsonl");
  EXPECT_FALSE(sniff::enabled());
  sniff::write_record(sniff::request_record(2, "orchestrator", std::nullopt, llm::Message::user("x"), {}));
  EXPECT_EQ(lines_of(file).size(), 2u);
}

TEST_F(HooksSniff, TheEnvironmentArmsIt) {
  const fs::path file = dir_ / "env.jsonl";
  ASSERT_EQ(::setenv("CORVANE_SNIFF", file.c_str(), 1), 0);
  sniff::init_from_env();
  EXPECT_TRUE(sniff::enabled());
  // Set while the capture is armed, so this shows that an empty value turns a running capture off.
  ASSERT_EQ(::setenv("CORVANE_SNIFF", "", 1), 0);
  sniff::init_from_env();
  EXPECT_FALSE(sniff::enabled());
  ASSERT_EQ(::unsetenv("CORVANE_SNIFF"), 0);
  sniff::init_from_env();
  EXPECT_FALSE(sniff::enabled());
}

TEST(HooksSniffTruncate, CountsCharactersAndLeavesKeys) {
  // "ééééé" is 10 bytes but 5 characters, so the marker must say 5. The 20-character key is over
  // the limit of 3 and stays whole; "abc" sits exactly at the limit and stays as it is.
  util::json::Value v{util::json::Value::Object{
      {std::string(20, 'k'), util::json::Value{std::string("ééééé")}},
      {"list", util::json::Value{util::json::Value::Array{util::json::Value{std::string("abcd")},
                                                          util::json::Value{std::string("abc")}}}}}};
  sniff::truncate_in_place(v, 3);
  const auto& members = std::get<util::json::Value::Object>(v.data);
  EXPECT_EQ(members[0].first, std::string(20, 'k'));
  EXPECT_EQ(std::get<std::string>(members[0].second.data), "ééé…[corvane-sniff: truncated, kept 3 of 5 chars]");
  const auto& list = std::get<util::json::Value::Array>(members[1].second.data);
  EXPECT_EQ(std::get<std::string>(list[0].data), "abc…[corvane-sniff: truncated, kept 3 of 4 chars]");
  EXPECT_EQ(std::get<std::string>(list[1].data), "abc");
}

}  // namespace
}  // namespace corvane::hooks
