/*
 * Decides whether a socket attach is served here or through a client for another machine, and
 * builds the view that goes with that client. Addresses containing "@" are resolved through the
 * directory directly; other candidates first need a fresh read of the configuration. The result
 * has three states: none to stay local, a text to refuse, or a target to bridge to.
 */
#include "webserver/socket_bridge.h"

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include "log/log.h"
#include "remote/attach_target.h"
#include "runtime/blocking.h"
#include "webserver/socket_session.h"

namespace corvane::webserver {
namespace {

using Choice = std::expected<BridgeTarget, std::string>;

// The one row a device address shows as.
config::ProfileInfo cloud_target_info(const std::string& address) {
  config::ProfileInfo info;
  info.name = address;
  info.origin = std::string(config::kOriginRemote);
  // Splits at the last "@", as to_device does for the profile: "a@b@c" gives machine "c" and
  // profile "a@b".
  info.machine = address.substr(address.rfind('@') + 1);
  return info;
}

boost::asio::awaitable<BridgeChoice> to_device(const SocketContext& context, const std::string& address) {
  remote::RemoteName name = remote::RemoteName::parse(address);
  auto client = co_await context.directory->resolve(std::move(name));
  if (!client) co_return Choice(std::unexpected(to_string(client.error())));
  remote::relay::LocalView view{address, address.substr(0, address.rfind('@')), {cloud_target_info(address)}, {}};
  co_return Choice(BridgeTarget{std::move(*client), std::move(view)});
}

}  // namespace

boost::asio::awaitable<BridgeChoice> choose_bridge(const SocketContext& context,
                                                   const protocol::InboundMessage::Attach& attach, bool relayed) {
  if (!context.directory) co_return std::nullopt;
  if (attach.profile && attach.profile->find('@') != std::string::npos)
    co_return co_await to_device(context, *attach.profile);
  // A relayed attach without a profile never counts as home, so it stays here instead of hopping
  // onward.
  const bool home = !attach.profile && !relayed && context.boot_local_profiles.empty();
  if (!attach.profile && !home) co_return std::nullopt;

  // The lambda holds references to attach and context, so both must outlive the wait on the
  // blocking pool.
  auto read = [&] {
    return attach.profile ? remote::fresh_attach(context.remote_env, *attach.profile)
                          : remote::fresh_home_attach(context.remote_env);
  };
  auto fresh = co_await runtime::spawn_blocking(std::move(read));
  // A config.yaml that cannot be read now names no remote profile: the
  // attach goes on with the configuration this server started with.
  if (!fresh || !fresh->remote) co_return std::nullopt;
  const config::RemoteProfile& target = *fresh->remote;
  // The refusals come after the remote check, so a relayed or pinned attach whose profile turns
  // out local still gets none.
  if (relayed) {
    co_return Choice(std::unexpected(
        fmt::format("profile '{}' on this server is itself a remote profile — chaining remote profiles isn't supported",
                    target.name)));
  }
  if (context.pinned_profile) {
    co_return Choice(
        std::unexpected(fmt::format("This server is pinned to profile '{}' (--profile).", *context.pinned_profile)));
  }
  // A copy is moved into the call because target refers into fresh and its name is needed again
  // for the view.
  std::string name = target.name;
  auto client = co_await context.directory->client(std::move(name));
  if (!client) co_return Choice(std::unexpected(to_string(client.error())));
  remote::relay::LocalView view{target.name, target.target.profile, std::move(fresh->profiles), target.target.agent};
  // The client is copied out of what the directory returned, whereas to_device moves its own
  // resolved one.
  co_return Choice(BridgeTarget{**client, std::move(view)});
}

}  // namespace corvane::webserver
