/*
 * Checks both halves of the gate: the schema it shows to the model and the arguments it lets
 * through. A recording tool stands behind the gate, so the tests can compare the exact text that
 * arrives there as well as the result that comes back. The tables hold one case per row, each with
 * a name that appears in the failure message.
 */
#include "tools/purpose_gate.h"

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "llm/tool_definition.h"
#include "runtime/test_loop.h"
#include "tools/tools_test_support.h"

namespace corvane::tools {
namespace {

using llm::Json;
using test::outcome;

// Records the argument text of every call; answers "ok" or fails.
class RecordingTool final : public llm::Tool {
 public:
  // The schema decides whether the gate steps in or passes calls through; `fail` makes every call
  // end in an error.
  explicit RecordingTool(Json schema, bool fail = false) : schema_(std::move(schema)), fail_(fail) {}
  std::string name() const override { return "file_read"; }
  llm::ToolDefinition definition() const override { return {"file_read", "Reads a file.", schema_}; }
  boost::asio::awaitable<ToolResult> call(std::string arguments) override {
    // Recorded before the failure check, so failing calls are seen too.
    seen.push_back(arguments);
    if (fail_) co_return tool_error("Error: no such file");
    co_return "ok";
  }
  std::vector<std::string> seen;

 private:
  Json schema_;
  bool fail_;
};

const Json kPathSchema =
    Json::parse(R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})");
// Built from a `constexpr` text, so it does not depend on the order in which globals are set up.
const std::string kReminded = "ok\n\n" + std::string(kPurposeReminder);

// Runs one call to its end on a loop of its own. A call that never finishes gives a text that no
// case expects, so it shows up as a mismatch.
std::string run_call(llm::Tool& tool, std::string arguments) {
  test::TestLoop loop;
  auto r = loop.run(tool.call(std::move(arguments)));
  return r ? outcome(*r) : "(still waiting)";
}

TEST(ToolsPurposeGate, ReminderTextIsExact) {
  // The size is in bytes, not characters: the sign with its selector takes 6 and the dash 3.
  EXPECT_EQ(kPurposeReminder.size(), 114u);
  EXPECT_EQ(kPurposeReminder.substr(0, 6), "\xE2\x9A\xA0\xEF\xB8\x8F");  // warning sign, emoji selector
}

TEST(ToolsPurposeGate, CallsAcceptedOrRemindedTable) {
  struct Case {
    const char* name;
    std::string arguments;
    std::string reaches;  // the text the wrapped tool is called with
    std::string result;
  };
  // Whenever the arguments are an object, `purpose` is gone from what the tool receives, even if
  // its value was unusable. Such calls are written out anew, hence sorted keys and no spaces; the
  // last two rows are no objects and must arrive byte for byte.
  const Case cases[] = {
      {"given", R"({"purpose":"read the config","path":"a.txt"})", R"({"path":"a.txt"})", "ok"},
      {"missing", R"({"path":"a.txt"})", R"({"path":"a.txt"})", kReminded},
      {"blank", R"({"path":"a.txt","purpose":"   "})", R"({"path":"a.txt"})", kReminded},
      {"empty", R"({"purpose":"","path":"a.txt"})", R"({"path":"a.txt"})", kReminded},
      {"null", R"({"purpose":null,"path":"a.txt"})", R"({"path":"a.txt"})", kReminded},
      {"number counts as given", R"({"purpose":7,"path":"a.txt"})", R"({"path":"a.txt"})", "ok"},
      {"keys come back sorted and compact", R"({ "z": 1, "purpose": "x", "a": [1, 2] })", R"({"a":[1,2],"z":1})", "ok"},
      {"not JSON reaches the tool as sent", R"({"path": )", R"({"path": )", "ok"},
      {"an array reaches the tool as sent", R"([ "purpose", 1 ])", R"([ "purpose", 1 ])", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<RecordingTool>(kPathSchema);
    PurposeGate gate(inner);
    EXPECT_EQ(run_call(gate, c.arguments), c.result);
    // Exactly one call: a missing purpose must neither block the tool nor make it run twice.
    ASSERT_EQ(inner->seen.size(), 1u);
    EXPECT_EQ(inner->seen[0], c.reaches);
  }
}

TEST(ToolsPurposeGate, FailingCallKeepsItsErrorWithoutReminder) {
  auto inner = std::make_shared<RecordingTool>(kPathSchema, /*fail=*/true);
  PurposeGate gate(inner);
  // The first "error: " comes from the test's rendering of a failure, the second "Error: " from
  // the tool's own message.
  EXPECT_EQ(run_call(gate, R"({"path":"a.txt"})"), "error: Error: no such file");
}

TEST(ToolsPurposeGate, ToolWithItsOwnPurposeIsLeftAlone) {
  // The type is integer, unlike the string the gate would add, so an overwritten property would be
  // noticed.
  const Json own = Json::parse(R"({"type":"object","properties":{"purpose":{"type":"integer"}},"required":[]})");
  auto inner = std::make_shared<RecordingTool>(own);
  PurposeGate gate(inner);
  EXPECT_EQ(gate.definition().parameters, own);
  EXPECT_EQ(run_call(gate, R"({"purpose": null})"), "ok");
  // The null value and the space after the colon both survive, which shows that the text was not
  // parsed and rewritten.
  EXPECT_EQ(inner->seen.at(0), R"({"purpose": null})");
}

TEST(ToolsPurposeGate, SchemaEditTable) {
  const std::string property = R"({"description":"One-line statement of what this call is for.","type":"string"})";
  struct Case {
    const char* name;
    std::string schema;
    std::string want;
  };
  // The third row keeps `purpose` behind `a`: a name already listed is neither moved nor added
  // twice. In the last row both members have the wrong kind, and the edit leaves them alone.
  const Case cases[] = {
      {"purpose goes first among the required",
       R"({"type":"object","properties":{"a":{},"b":{}},"required":["a","b"]})",
       R"({"type":"object","properties":{"a":{},"b":{},"purpose":)" + property +
           R"(},"required":["purpose","a","b"]})"},
      {"neither properties nor required", R"({"type":"object"})",
       R"({"type":"object","properties":{"purpose":)" + property + R"(},"required":["purpose"]})"},
      {"required that lists it keeps it in its place", R"({"properties":{},"required":["a","purpose"]})",
       R"({"properties":{"purpose":)" + property + R"(},"required":["a","purpose"]})"},
      {"a schema that is no object", R"(true)", R"(true)"},
      {"properties that are no object", R"({"properties":[],"required":"x"})", R"({"properties":[],"required":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the dumped text also checks the order of keys, which `Json` keeps as inserted;
    // `type` stays ahead of `properties`.
    EXPECT_EQ(PurposeGate::with_purpose(Json::parse(c.schema)).dump(), c.want);
  }
  // The same edit seen through a whole definition: name and description come from the wrapped
  // tool, and only the parameters change.
  PurposeGate gate(std::make_shared<RecordingTool>(kPathSchema));
  const llm::ToolDefinition def = gate.definition();
  EXPECT_EQ(def.name, "file_read");
  EXPECT_EQ(def.description, "Reads a file.");
  EXPECT_EQ(def.parameters["required"], Json::array({"purpose", "path"}));
  EXPECT_EQ(gate.name(), "file_read");
}

}  // namespace
}  // namespace corvane::tools
