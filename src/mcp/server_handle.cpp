#include "mcp/server_handle.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <utility>

#include "log/log.h"
#include "mcp/log_target.h"
#include "mcp/mcp_tool.h"
#include "mcp/session.h"
#include "runtime/task.h"

namespace corvane::mcp {
namespace {

boost::asio::awaitable<void> close_session(boost::asio::any_io_executor executor, std::shared_ptr<Session> session) {
  auto closing = runtime::spawn(executor, session->close());
  auto reason = co_await closing.join();
  if (reason) {
    log::debug(kLogTarget, "MCP service closed: {}", *reason);
  } else if (reason.error().code == runtime::JoinError::Code::Panicked) {
    log::warn(kLogTarget, "MCP service close error: panicked: {}", reason.error().message);
  } else {
    log::warn(kLogTarget, "MCP service close error: aborted");
  }
}

}  // namespace

McpServerHandle::McpServerHandle(std::string name, std::shared_ptr<Session> session, std::vector<McpTool> tools)
    : name_(std::move(name)), session_(std::move(session)), tools_(std::move(tools)) {}

McpServerHandle::McpServerHandle(McpServerHandle&&) noexcept = default;

McpServerHandle::~McpServerHandle() {
  if (!session_) return;
  const auto executor = session_->executor();
  runtime::spawn(executor, close_session(executor, std::move(session_)));
}

std::size_t McpServerHandle::tool_count() const { return tools_.size(); }

std::vector<std::shared_ptr<llm::Tool>> McpServerHandle::into_tools() const {
  std::vector<std::shared_ptr<llm::Tool>> out;
  out.reserve(tools_.size());
  for (const McpTool& tool : tools_) out.push_back(std::make_shared<McpTool>(tool));
  return out;
}

}  // namespace corvane::mcp
