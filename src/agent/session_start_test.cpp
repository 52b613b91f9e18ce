// A session started as a frontend starts one: the session assembly, the
// model layer's agent and the runner, driven through its UiAction channel.
#include "agent/session_start.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/runner_test_support.h"

namespace corvane::agent {
namespace {

using fake_provider::Reply;

class StartSession : public test::RunnerFixture {};

TEST_F(StartSession, AnswersAMessageAndEndsWithItsChannel) {
  auto http = net::ClientBuilder().connect_timeout(std::chrono::seconds(10)).build();
  auto deps = std::make_shared<session::SessionDeps>(std::move(http), std::vector<std::string>{"⚠ a start-up notice"});
  const std::string yaml = test::runner_config_yaml(server_->base_url());
  deps->config = test::parse_config(yaml);
  // The session reads its configuration files again when it starts.
  std::filesystem::create_directories(dir_.path() / "cfg");
  std::ofstream(dir_.path() / "cfg" / "config.yaml") << yaml;
  deps->mcp_servers = std::make_shared<const session::McpServers>();
  deps->uploads = state::UploadStore{dir_.path() / "uploads", {}};
  SessionOptions options;
  options.reload = ReloadPaths{dir_.path() / "cfg"};
  options.tools = registry();
  server_->push(Reply::message("hello back"));

  auto session = start_session(*deps, std::nullopt, dir_.path(), rt_.executor(), std::move(options));
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->model_alias, "main-model");
  EXPECT_EQ(session->state->conversations().get_current_conversation_id(), session->conversation_id);
  state_ = session->state;
  (void)session->actions.send(ui::UiAction{ui::UiAction::SendMessage{"hello", {}}});
  ASSERT_TRUE(wait_turns(1));
  const auto rows = contents();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "⚠ a start-up notice");
  EXPECT_EQ(rows[1], "hello");
  EXPECT_EQ(rows[2], "hello back");
  EXPECT_TRUE(rows[3].starts_with("worked for "));

  runtime::UnboundedSender<ui::UiAction> dropped = std::move(session->actions);
  { auto gone = std::move(dropped); }
  auto joined = rt_.block_on(runtime::timeout(std::chrono::seconds(20), session->task.join()));
  EXPECT_TRUE(joined && *joined);
}

}  // namespace
}  // namespace corvane::agent
