// What the routes and socket sessions of one web server share: the
// session dependencies (none before a configuration exists), the turn-end
// broadcast, the session routes and the socket handler, and the limits the
// server works under. Made once from the launch before the server
// listens; copies share everything.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "boot/web_launch.h"
#include "runtime/awaitable.h"
#include "runtime/broadcast.h"
#include "state/turn_end.h"
#include "state/upload_store.h"
#include "webserver/registry.h"
#include "webserver/router.h"
#include "webserver/settings_routes.h"
#include "webserver/socket_io.h"

namespace corvane::remote {
class Directory;
}

namespace corvane::webserver {

// Serves one upgraded connection until it is over.
using SocketHandler = std::function<runtime::Awaitable<void>(SocketSource& source, SocketSink& sink)>;

struct SocketContext;

struct WebState {
  std::shared_ptr<session::SessionDeps> deps;                        // none: no configuration yet
  std::shared_ptr<SessionRegistry> registry;                         // with deps only
  std::optional<runtime::BroadcastSender<state::TurnEnd>> turn_end;  // notifications on
  RouteHandler conversations;                                        // with deps only
  RoutedHandler settings;                                            // the configuration routes
  // What `settings` reads; the server puts the bound address in before it
  // serves (a port 0 becomes the one taken).
  std::shared_ptr<SettingsFacts> settings_facts;
  SocketHandler sockets;  // with deps only
  // What the sockets share; a peer device's attach runs on it too.
  std::shared_ptr<const SocketContext> socket_context;  // with deps only
  RouteHandler uploads;                                 // uploads and cached images
  RouteHandler upload_head;                             // an upload refused from its head
  // Where the server streams an upload's body; with deps only.
  std::optional<state::UploadStore> upload_store;
  std::uint64_t upload_body_limit = 0;
  // "/api/system/…" and the removed "/api/setup…" routes.
  RoutedHandler system;
  RoutedHandler cloud;  // "/api/cloud/…", answering cloud_disabled without a handle
  // The other machines: what "/r/…" reaches and the conversation list covers.
  std::shared_ptr<const remote::Directory> directory;  // never null
  std::chrono::seconds session_ttl{600};
  std::chrono::seconds reaper_tick{60};
};

// `start` assembles the sessions sockets attach to, their tasks on
// `executor`. Errors: a setting the server cannot run with (a zero reaper
// period).
[[nodiscard]] std::expected<WebState, std::string> make_web_state(const boot::WebLaunch& launch, SessionStarter start,
                                                                  const boost::asio::any_io_executor& executor);

// Starts the idle-session sweep on `executor` when there is a registry;
// it runs until the program ends.
void start_reaper(const WebState& state, const boost::asio::any_io_executor& executor);

}  // namespace corvane::webserver
