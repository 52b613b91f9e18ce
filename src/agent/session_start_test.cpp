// A session started as a frontend starts one: the session assembly, the
// model layer's agent and the runner, driven through its UiAction channel.
#include "agent/session_start.h"

#include <gtest/gtest.h>

#include "agent/runner_test_support.h"

namespace corvane::agent {
namespace {

using fake_provider::Reply;

class StartSession : public test::RunnerFixture {};

TEST_F(StartSession, AnswersAMessageAndEndsWithItsChannel) {
  auto deps = std::make_shared<session::SessionDeps>(std::vector<std::string>{"⚠ a start-up notice"});
  deps->config = test::parse_config(test::runner_config_yaml(server_->base_url()));
  deps->mcp_servers = std::make_shared<const session::McpServers>();
  deps->uploads = state::UploadStore{dir_.path() / "uploads", {}};
  SessionOptions options;
  options.tools = registry();
  options.clients.http = [] { return net::ClientBuilder().connect_timeout(std::chrono::seconds(10)).build(); };
  server_->push(Reply::message("hello back"));

  auto session = start_session(*deps, std::nullopt, dir_.path(), rt_.executor(), std::move(options));
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->model_alias, "main-model");
  EXPECT_EQ(session->state->get_current_conversation_id(), session->conversation_id);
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
