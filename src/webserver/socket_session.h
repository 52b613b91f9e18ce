// One socket session: the server side of a connection that speaks the
// frontend protocol. The first message attaches the connection to a live
// session (the registry finds or makes it); the replies `attached`,
// `ready` and `models_available` follow in that order; then a reader turns
// each inbound message into a session command or a direct reply, and the
// forwarder sends the session's state, incrementally while the client's
// anchor holds, with a heartbeat every 20 s. A writer is the only code that
// writes to the connection: it pings every 30 s and gives up on a send
// that takes 120 s.
//
// Threads: serve_socket runs on the connection's task; its reader and
// writer run on the same strand, so the connection's halves are never
// used from two threads at once. Nothing here waits on the network but
// the writer's sends: replies and snapshots are queued without waiting.
//
// An attach that names another machine (socket_bridge.h) is not served
// here: the connection goes to the bridge (remote/relay.h) for the rest
// of its life.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/image_cache.h"
#include "protocol/model_info.h"
#include "remote/directory.h"
#include "remote/listing.h"
#include "runtime/awaitable.h"
#include "storage/conversation_storage.h"
#include "util/paths.h"
#include "webserver/registry.h"
#include "webserver/socket_io.h"

namespace corvane::remote {
class Directory;
}

namespace corvane::webserver {

struct SocketTimes {
  // A connection that sends no text message in this time is closed
  // without being attached.
  std::chrono::milliseconds first_message{std::chrono::seconds(30)};
  std::chrono::milliseconds heartbeat{std::chrono::seconds(20)};
  std::chrono::milliseconds ping{std::chrono::seconds(30)};
  std::chrono::milliseconds send_limit{std::chrono::seconds(120)};
};

// What every socket session of the server shares; fixed at start.
struct SocketContext {
  std::shared_ptr<SessionRegistry> registry;  // never null
  std::shared_ptr<const storage::ConversationStorage> storage;
  std::vector<protocol::ModelInfo> models;  // sorted by alias; empty: no models_available
  std::string active_model;
  std::optional<std::string> pinned_profile;     // --profile
  std::vector<std::string> boot_local_profiles;  // the start-up catalog's local profiles
  SocketTimes times;
  // Where image links in the chat point; none: rows go out as they are.
  std::optional<content::ImageCache> images;
  // The other machines: what a conversation list covers and where an
  // attach may go through the bridge (socket_bridge.h), and this
  // machine's side of the list.
  std::shared_ptr<const remote::Directory> directory;       // never null
  std::shared_ptr<const remote::LocalConversations> local;  // never null
  util::DirEnv remote_env = util::DirEnv::system();         // where their config.yaml is read
};

// Serves the connection until it is over. `peer`: the connection is a
// peer device's stream, which may not shut the session down.
[[nodiscard]] runtime::Awaitable<void> serve_socket(SocketSource& source, SocketSink& sink,
                                                    std::shared_ptr<const SocketContext> context, bool peer);

}  // namespace corvane::webserver
