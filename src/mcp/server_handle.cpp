/*
 * Holds a server's session and tools in a mutex-guarded slot and sees to it that the session is
 * closed. The destructor takes the session out and spawns close_session() for it, while close()
 * awaits the same coroutine. adopt() moves a late handle's contents into this one; it can be const
 * because it changes the slot and not the handle. No slot lock is held while a session closes.
 */
#include "mcp/server_handle.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <utility>

#include "log/log.h"
#include "mcp/log_target.h"
#include "mcp/mcp_tool.h"
#include "mcp/session.h"
#include "runtime/task.h"

namespace corvane::mcp {
namespace {

// Runs Session::close() as a task of its own, so that a panic or an abort comes back from join()
// and is logged here. The by-value pointer keeps the session alive until then.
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
    : name_(std::move(name)), slot_(std::make_shared<Slot>()) {
  slot_->session = std::move(session);
  slot_->tools = std::move(tools);
}

McpServerHandle::McpServerHandle(std::string name) : name_(std::move(name)), slot_(std::make_shared<Slot>()) {}

McpServerHandle::McpServerHandle(McpServerHandle&&) noexcept = default;

McpServerHandle::~McpServerHandle() {
  if (!slot_) return;
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(slot_->mu);
    // Moved out under the lock and closed outside it. A handle still connecting, or emptied by
    // adopt(), has no session and starts nothing.
    session = std::move(slot_->session);
  }
  if (!session) return;
  // Read before the move below, which leaves session null.
  const auto executor = session->executor();
  runtime::spawn(executor, close_session(executor, std::move(session)));
}

std::size_t McpServerHandle::tool_count() const {
  std::lock_guard lock(slot_->mu);
  return slot_->tools.size();
}

bool McpServerHandle::connected() const {
  std::lock_guard lock(slot_->mu);
  return slot_->session != nullptr;
}

void McpServerHandle::adopt(McpServerHandle late) const {
  std::shared_ptr<Session> session;
  std::vector<McpTool> tools;
  {
    // late is emptied so that its destructor finds no session to close. The two locks are never
    // held together.
    std::lock_guard lock(late.slot_->mu);
    session = std::move(late.slot_->session);
    tools = std::move(late.slot_->tools);
  }
  std::lock_guard lock(slot_->mu);
  slot_->session = std::move(session);
  slot_->tools = std::move(tools);
}

runtime::Awaitable<void> McpServerHandle::close() const {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(slot_->mu);
    session = slot_->session;
  }
  if (!session) co_return;
  co_await close_session(session->executor(), std::move(session));
}

std::size_t connected_count(const std::vector<McpServerHandle>& servers) {
  std::size_t n = 0;
  for (const McpServerHandle& server : servers) n += server.connected();
  return n;
}

runtime::Awaitable<void> close_all(const std::vector<McpServerHandle>& servers) {
  const auto executor = co_await boost::asio::this_coro::executor;
  std::vector<runtime::JoinHandle<void>> closing;
  closing.reserve(servers.size());
  // Every close starts before the first is awaited, so the waits overlap instead of adding up.
  for (const McpServerHandle& server : servers) closing.push_back(runtime::spawn(executor, server.close()));
  for (auto& c : closing) (void)co_await c.join();
}

std::vector<std::shared_ptr<llm::Tool>> McpServerHandle::into_tools() const {
  std::lock_guard lock(slot_->mu);
  std::vector<std::shared_ptr<llm::Tool>> out;
  out.reserve(slot_->tools.size());
  for (const McpTool& tool : slot_->tools) out.push_back(std::make_shared<McpTool>(tool));
  return out;
}

}  // namespace corvane::mcp
