/*
 * Fills one ToolRegistry with a factory per tool name and hands it out read-only, and separately
 * makes the function that opens a profile's vector store. No tool is created while the registry is
 * filled: a factory runs later with the ToolInputs of one agent, and those inputs decide what is
 * built. Where something a tool depends on is absent from the inputs, its factory returns null
 * instead of a tool. The wrappers for purpose, time budget and delegation are set as functions
 * too, so the registry needs no knowledge of their classes.
 */
#include "assembly/standard_tools.h"

#include <chrono>
#include <utility>

#include "assembly/provider_client.h"
#include "content/image_cache.h"
#include "delegation/delegate_tool.h"
#include "state/state_manager.h"
#include "tools/doc_index.h"
#include "tools/doc_search.h"
#include "tools/fetch_page.h"
#include "tools/fetch_url.h"
#include "tools/file_create.h"
#include "tools/file_insert.h"
#include "tools/file_read.h"
#include "tools/file_str_replace.h"
#include "tools/list_directory.h"
#include "tools/pdf_read.h"
#include "tools/purpose_gate.h"
#include "tools/shell/bash_tool.h"
#include "tools/shell/session_panel.h"
#include "tools/shell/shell_bg_tool.h"
#include "tools/think.h"
#include "tools/time_budget.h"
#include "tools/todo.h"
#include "tools/view_image.h"
#include "tools/web_search.h"
#include "tools/workspace.h"
#include "vector/store.h"

namespace corvane::assembly {

namespace {

// Makes the factory for a tool whose constructor takes just a workspace. The workspace is created
// from cwd at each call, so agents with different directories can share the registry.
template <class T>
ToolRegistry::Factory in_workspace() {
  return [](const ToolInputs& in) { return std::make_shared<T>(tools::Workspace(in.cwd)); };
}

// An unset environment becomes an empty map, so the shell tools are given a map either way.
std::map<std::string, std::string> env_of(const ToolInputs& in) {
  return in.shell_env.value_or(std::map<std::string, std::string>{});
}

}  // namespace

std::shared_ptr<const ToolRegistry> standard_registry() {
  // A function-local static is initialised once, even with concurrent first callers, and later
  // calls return the same pointer. The lambda is called on the spot so that the registry is
  // complete before anyone can see it.
  static const std::shared_ptr<const ToolRegistry> registry = [] {
    auto r = std::make_shared<ToolRegistry>();
    r->add("file_create", in_workspace<tools::FileCreateTool>());
    r->add("file_str_replace", in_workspace<tools::FileStrReplaceTool>());
    r->add("file_insert", in_workspace<tools::FileInsertTool>());
    r->add("file_read", in_workspace<tools::FileReadTool>());
    r->add("pdf_read", in_workspace<tools::PdfReadTool>());
    r->add("list_directory", in_workspace<tools::ListDirectoryTool>());
    r->add("fetch_url", [](const ToolInputs& in) -> std::shared_ptr<llm::Tool> {
      if (!in.http) return nullptr;
      return std::make_shared<tools::FetchUrlTool>(*in.http, in.fetch_allow_post);
    });
    r->add("fetch_page", [](const ToolInputs& in) -> std::shared_ptr<llm::Tool> {
      if (!in.http) return nullptr;
      return std::make_shared<tools::FetchPageTool>(*in.http);
    });
    r->add("web_search", [](const ToolInputs& in) -> std::shared_ptr<llm::Tool> {
      // Both are needed: the search settings say how to search, and the HTTP client does the
      // sending.
      if (!in.search || !in.http) return nullptr;
      return std::make_shared<tools::SearchTool>(*in.http, *in.search);
    });
    r->add("view_image", [](const ToolInputs& in) -> std::shared_ptr<llm::Tool> {
      // The byte limit doubles as the switch for this tool. build_sub_agent sets it only for
      // Anthropic settings whose model takes images, so other sub-agents get null here.
      if (!in.image_max_bytes) return nullptr;
      // The image shown goes into the image cache too, so its chat row can show it.
      tools::ImageSpill spill = [cache = content::ImageCache::for_user()](
                                    std::string_view bytes, content::ImageMediaType, const std::string& name) {
        return cache.spill(bytes, name);
      };
      return std::make_shared<tools::ViewImageTool>(tools::Workspace(in.cwd), *in.image_max_bytes, std::move(spill));
    });
    r->add("doc_index", [](const ToolInputs& in) -> std::shared_ptr<llm::Tool> {
      if (!in.vector_store) return nullptr;
      return std::make_shared<tools::DocIndexTool>(tools::Workspace(in.cwd), in.vector_store);
    });
    r->add("doc_search", [](const ToolInputs& in) -> std::shared_ptr<llm::Tool> {
      if (!in.vector_store) return nullptr;
      return std::make_shared<tools::DocSearchTool>(in.cwd, in.vector_store);
    });
    r->add("todo", [](const ToolInputs& in) -> std::shared_ptr<llm::Tool> {
      // A list passed in is shared with whoever else holds it. Without one, as for a sub-agent,
      // the tool gets a list of its own.
      return in.todo ? in.todo : tools::TodoTool::standalone();
    });
    r->add("think", [](const ToolInputs&) { return std::make_shared<tools::ThinkTool>(); });
    // Registered under two names below. The kind of in.shell picks the class, not the name asked
    // for, so the caller has to request the name that matches the shell.
    const auto shell_tool = [](const ToolInputs& in) -> std::shared_ptr<llm::Tool> {
      if (!in.shell) return nullptr;
      if (in.shell->is_posix()) {
        auto bash = std::make_shared<tools::shell::BashTool>(in.shell->path, env_of(in));
        bash->set_working_dir(in.cwd);
        // The panel works on the session's shell through the state, so the flag alone is not
        // enough; without a state the tool is still built, just with no panel.
        if (in.bash_panel && in.state)
          bash->set_panel(std::make_shared<tools::shell::SessionShellPanel>(in.state->shell_access()));
        return bash;
      }
      auto pwsh = std::make_shared<tools::shell::PowerShellTool>(in.shell->path, env_of(in));
      pwsh->set_working_dir(in.cwd);
      return pwsh;
    };
    const auto bg_tool = [](const ToolInputs& in) -> std::shared_ptr<llm::Tool> {
      // Unlike the foreground tool, this one cannot do without the session state, since its
      // background access comes from there.
      if (!in.shell || !in.state) return nullptr;
      auto bg = std::make_shared<tools::shell::ShellBgTool>(*in.shell, in.state->bg_access(), env_of(in));
      bg->set_working_dir(in.cwd);
      return bg;
    };
    r->add("bash", shell_tool);
    r->add("powershell", shell_tool);
    r->add("bash_bg", bg_tool);
    r->add("powershell_bg", bg_tool);
    // The wrapper takes over the tool it is given and is used in its place from then on.
    r->set_purpose_gate([](std::shared_ptr<llm::Tool> tool) -> std::shared_ptr<llm::Tool> {
      return std::make_shared<tools::PurposeGate>(std::move(tool));
    });
    r->set_time_budget([](std::shared_ptr<llm::Tool> tool, std::uint64_t seconds,
                          std::shared_ptr<state::PauseGate> gate) -> std::shared_ptr<llm::Tool> {
      auto budget = std::make_shared<tools::TimeBudget>(std::move(tool), std::chrono::seconds(seconds));
      // The gate is optional; without one the budget is built with no pause attached.
      if (gate) budget->attach_pause(std::move(gate));
      return budget;
    });
    r->set_delegate([](std::shared_ptr<const delegation::SubAgentDeps> deps) -> std::shared_ptr<llm::Tool> {
      return std::make_shared<delegation::DelegateTool>(std::move(deps));
    });
    // The conversion to a const pointer ends the time in which tools can be added, so readers need
    // no lock against changes to it.
    return std::shared_ptr<const ToolRegistry>(std::move(r));
  }();
  return registry;
}

tools::shell::VectorStoreOpener standard_store_opener(net::HttpClient http) {
  return
      [http = std::move(http)](
          const config::ResolvedProfile& profile) -> std::expected<std::shared_ptr<vector::VectorStore>, std::string> {
        // A profile without the section is reported as an error text and never dereferenced.
        if (!profile.vector_db) return std::unexpected(std::string("the profile has no vector_db"));
        // http is const inside this lambda and is passed on without being moved out, so one opener
        // can serve many profiles. Each call builds a new embeddings client and a new store;
        // nothing is reused between calls.
        auto client = vector::EmbeddingsClient::create(profile.vector_db->embeddings, http);
        return std::make_shared<vector::VectorStore>(vector::VectorStore::open(*profile.vector_db, std::move(client)));
      };
}

}  // namespace corvane::assembly
