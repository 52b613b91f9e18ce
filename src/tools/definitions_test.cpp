// What the model is offered: every tool's definition is a JSON schema of an
// object whose required members are among its properties, under the name
// the tool answers to.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "llm/tool_definition.h"
#include "net/http_client.h"
#include "tools/fetch_page.h"
#include "tools/fetch_url.h"
#include "tools/file_create.h"
#include "tools/file_insert.h"
#include "tools/file_read.h"
#include "tools/file_str_replace.h"
#include "tools/list_directory.h"
#include "tools/pdf_read.h"
#include "tools/think.h"
#include "tools/view_image.h"
#include "tools/web_search.h"

namespace corvane::tools {
namespace {

// Builds each tool with throwaway settings and inspects only its name and definition; no tool is
// called, so the workspace and the search address are never put to use here.
TEST(ToolDefinitions, SchemasNameTheirRequiredMembers) {
  const Workspace ws("/tmp");
  const net::HttpClient http = net::ClientBuilder().build();
  // The expected names are written out by hand, so renaming a tool has to be repeated here.
  // fetch_url appears twice to cover both values of its constructor flag. A new tool is checked
  // only once it is added to this list.
  const std::vector<std::pair<std::string, std::shared_ptr<llm::Tool>>> tools = {
      {"file_create", std::make_shared<FileCreateTool>(ws)},
      {"file_str_replace", std::make_shared<FileStrReplaceTool>(ws)},
      {"file_insert", std::make_shared<FileInsertTool>(ws)},
      {"file_read", std::make_shared<FileReadTool>(ws)},
      {"pdf_read", std::make_shared<PdfReadTool>(ws)},
      {"list_directory", std::make_shared<ListDirectoryTool>(ws)},
      {"fetch_url", std::make_shared<FetchUrlTool>(http, false)},
      {"fetch_url", std::make_shared<FetchUrlTool>(http, true)},
      {"fetch_page", std::make_shared<FetchPageTool>(http)},
      {"web_search",
       std::make_shared<SearchTool>(http, config::SearchConfig{"http://127.0.0.1:1", 30, 10, std::nullopt})},
      {"view_image", std::make_shared<ViewImageTool>(ws, 5242880)},
      {"think", std::make_shared<ThinkTool>()},
  };
  for (const auto& [name, tool] : tools) {
    // Adds the tool's name to every failure message of this round, since the assertions below are
    // the same for all tools.
    SCOPED_TRACE(name);
    const llm::ToolDefinition def = tool->definition();
    EXPECT_EQ(tool->name(), name);
    EXPECT_EQ(def.name, name);
    EXPECT_FALSE(def.description.empty());
    // ASSERT rather than EXPECT, because the loop below needs an object to walk. A failure leaves
    // the whole test, so the tools after this one go unchecked, while an EXPECT failure lets the
    // loop go on.
    ASSERT_EQ(def.parameters["type"], "object");
    ASSERT_TRUE(def.parameters["properties"].is_object());
    for (const auto& [key, schema] : def.parameters["properties"].items()) {
      EXPECT_TRUE(schema.contains("type")) << key;
      EXPECT_TRUE(schema.contains("description")) << key;
    }
    // A tool without required arguments may leave the member out. The check runs one way: a
    // required name must be a property, but a property need not be required.
    if (def.parameters.contains("required")) {
      for (const auto& required : def.parameters["required"]) {
        EXPECT_TRUE(def.parameters["properties"].contains(required.get<std::string>())) << required;
      }
    }
  }
}

}  // namespace
}  // namespace corvane::tools
