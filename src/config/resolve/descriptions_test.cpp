/*
 * Compares the descriptions of a hand-made catalog with the exact compact JSON text, then checks
 * the inherited flag by itself. Because the expected texts are literal, a changed key name, key
 * order or null shows up here as well as a wrong value.
 */
#include "config/resolve/descriptions.h"

#include <gtest/gtest.h>

#include "config/resolve/resolved_fixture.h"
#include "util/json/field_table.h"

namespace corvane::config {
namespace {

using test::agent;
using test::local;
using test::remote;
using test::subagent;

TEST(ConfigDescriptions, CatalogInOrder) {
  // The entries cover both repository origins, a remote profile and a global one. Both dev and new
  // must report origin repo, while overrides_global is true for dev alone.
  const Catalog catalog({
      local(
          "dev", ProfileOrigin::RepoOverridesGlobal,
          {agent("main", "smart", {subagent("reviewer", "smart"), subagent("tester", "fast")}), agent("solo", "fast")},
          TabColor::Teal),
      local("new", ProfileOrigin::Repo, {agent("main", "smart")}, TabColor::Red),
      remote("home"),
      local("work", ProfileOrigin::Global, {agent("main", "smart")}, TabColor::Purple),
  });
  std::vector<std::string> json;
  for (const ProfileInfo& info : catalog_infos(catalog)) {
    json.push_back(util::json::to_text(info, util::json::Layout::Compact));
  }
  EXPECT_EQ(json,
            (std::vector<std::string>{
                R"({"name":"dev","origin":"repo","overrides_global":true,"agents":[{"name":"main","model":"smart",)"
                R"("subagents":[{"name":"reviewer","model":"smart","inherited":true},{"name":"tester","model":"fast",)"
                R"("inherited":false}]},{"name":"solo","model":"fast","subagents":[]}],"color":"teal","machine":null})",
                R"({"name":"new","origin":"repo","overrides_global":false,"agents":[{"name":"main","model":"smart",)"
                R"("subagents":[]}],"color":"red","machine":null})",
                R"({"name":"home","origin":"remote","overrides_global":false,"agents":[],"color":"pink",)"
                R"("machine":"http://127.0.0.1:7823"})",
                R"({"name":"work","origin":"global","overrides_global":false,"agents":[{"name":"main",)"
                R"("model":"smart","subagents":[]}],"color":"purple","machine":null})",
            }));
}

TEST(ConfigDescriptions, InheritedComparesAliasesOnly) {
  // Two aliases of one provider model are still different aliases.
  ResolvedAgent a = agent("main", "smart", {subagent("same-model", "smart-too")});
  // Agent and sub-agent now share one provider model name, which leaves smart against smart-too as
  // the difference that must keep the flag false.
  a.subagents[0].member.model.model_name = a.member.model.model_name;
  EXPECT_FALSE(agent_info(a).subagents[0].inherited);
}

}  // namespace
}  // namespace corvane::config
