/*
 * Turns a launch into the WebState the server runs on: a session registry, the route handlers and
 * the facts the settings pages show. With deps, the registry comes first and the socket,
 * conversation and settings handlers share it; without them, only the cloud, settings and system
 * handlers are set. Handlers outlive the call that makes them, so they capture shared pointers and
 * copies, not references to the launch. The reaper is started separately, on the finished state,
 * and ends idle sessions through the same registry.
 */
#include "webserver/web_state.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <atomic>

#include "config/settings/http_config.h"
#include "mcp/server_handle.h"
#include "remote/directory.h"
#include "remote/listing.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "util/free_memory.h"
#include "util/uuid.h"
#include "webserver/cloud_routes.h"
#include "webserver/conversations.h"
#include "webserver/pairing.h"
#include "webserver/settings_routes.h"
#include "webserver/socket_session.h"
#include "webserver/system.h"
#include "webserver/upload_routes.h"

namespace corvane::webserver {
namespace {

// Memory that ended sessions (or a large request) freed stays resident:
// the allocator keeps it in the per-thread arenas it came from, so a server
// that once held many sessions stayed that large with none. Each pass hands
// the free pages back to the system, off the event loop; what the pass
// before reaped has ended by then.
boost::asio::awaitable<void> reaper(std::shared_ptr<SessionRegistry> registry, std::chrono::seconds tick,
                                    std::chrono::seconds ttl) {
  for (;;) {
    // The first pass runs at once, and the sleep falls between reaping and freeing. With a 60
    // second tick, sessions reaped at 0 have their memory handed back at 60, just before the next
    // reap.
    registry->reap(ttl);
    co_await runtime::sleep(tick);
    co_await runtime::spawn_blocking([] { util::give_back_free_memory(); });
  }
}

std::vector<std::string> local_profiles(const config::Config& config) {
  std::vector<std::string> names;
  for (const auto& entry : config.catalog) {
    if (entry.is_local()) names.push_back(entry.name());
  }
  return names;
}

}  // namespace

// The one error returned is the text of web_start_problem. Without deps the registry, socket
// context and upload handlers stay unset, so callers must test for them, as start_reaper does.
std::expected<WebState, std::string> make_web_state(const boot::WebLaunch& launch, SessionStarter start,
                                                    const boost::asio::any_io_executor& executor) {
  WebState state;
  // Filled only with deps. The body limit at the end adds 1 MiB to its file limit: a 10 MiB file
  // limit accepts bodies of up to 11 MiB.
  config::UploadsConfig uploads;
  remote::DirectoryOptions remote_options;
  if (launch.deps) remote_options.http = config::client_timeouts(launch.deps->config->general.http);
  if (launch.cloud_handle) remote_options.cloud = remote::handle_access(launch.cloud_handle);
  state.directory = std::make_shared<const remote::Directory>(std::move(remote_options));
  if (launch.deps) {
    const auto& web = launch.deps->config->general.web;
    if (auto problem = web_start_problem(web)) return std::unexpected(std::move(*problem));
    state.deps = launch.deps;
    state.session_ttl = std::chrono::seconds(web.session_ttl_secs);
    state.reaper_tick = std::chrono::seconds(web.reaper_tick_secs);
    state.turn_end = launch.deps->turn_end;
    uploads = launch.deps->uploads.limits;
    // The registry made next: each session's commands ask it before they
    // open a conversation, so one conversation stays in one session.
    auto registry_cell = std::make_shared<std::weak_ptr<SessionRegistry>>();
    // Registry and factory need each other: the factory captures the cell while it is still empty,
    // and the cell is filled once the registry exists. It holds a weak pointer because the
    // registry is handed this factory, and a strong one would make it own itself.
    SessionFactory factory = [deps = launch.deps, cwd = launch.settings.cwd, start = std::move(start), executor,
                              registry_cell](const std::optional<util::Uuid>& convo) {
      // The gate must be passed to start before the session has a state to name, so it reads the
      // asker through this shared slot. The slot is null until start succeeds, and atomic because
      // sessions run on a pool of threads.
      auto asker = std::make_shared<std::atomic<const state::StateManager*>>(nullptr);
      ConversationGate gate = [registry_cell, asker](const util::Uuid& id) {
        auto registry = registry_cell->lock();
        // With the registry gone there is no session left to conflict with: the result is a
        // success holding an empty pointer, not a refusal.
        if (!registry) return std::expected<std::shared_ptr<void>, std::string>(std::shared_ptr<void>());
        return registry->open_for(asker->load(), id);
      };
      auto live = start(*deps, convo, cwd, executor, std::move(gate));
      // Only the address is stored, to tell the registry which session asks; it does not keep the
      // state alive.
      if (live) asker->store(live->state.get());
      return live;
    };
    state.registry = std::make_shared<SessionRegistry>(std::move(factory));
    *registry_cell = state.registry;

    auto context = std::make_shared<SocketContext>();
    context->registry = state.registry;
    context->storage = launch.deps->storage;
    for (const auto& m : launch.models) {
      context->models.push_back(protocol::ModelInfo{m.alias, m.provider_name, m.model_name, m.context_window});
    }
    context->active_model = launch.default_model_alias;
    context->pinned_profile = launch.deps->pinned_profile;
    context->boot_local_profiles = local_profiles(*launch.deps->config);
    context->images = content::ImageCache::for_user();
    context->directory = state.directory;
    auto local = std::make_shared<remote::LocalConversations>();
    local->rows = [registry = state.registry, storage = launch.deps->storage] {
      return local_rows(*registry, storage, std::nullopt);
    };
    local->kill = [registry = state.registry](const util::Uuid& convo) { return kill_refusal(registry->kill(convo)); };
    context->local = std::move(local);
    // The context is filled in first and shared as const from here on, so sockets can read it
    // together without a lock.
    std::shared_ptr<const SocketContext> shared = context;
    state.socket_context = shared;
    state.sockets = [shared](SocketSource& source, SocketSink& sink) {
      return serve_socket(source, sink, shared, false);
    };
    state.conversations = [registry = state.registry, storage = launch.deps->storage](const Request& request) {
      return conversations_route(request, *registry, storage);
    };
    state.uploads = upload_routes(launch.deps->uploads, content::ImageCache::for_user());
    state.upload_head = upload_head_check(launch.deps->uploads);
    state.upload_store = launch.deps->uploads;
  }
  CloudApiState cloud{std::nullopt, launch.settings_tab};
  if (launch.cloud_handle) cloud.cloud = *launch.cloud_handle;
  state.cloud = cloud_routes(std::move(cloud));
  auto facts = std::make_shared<SettingsFacts>();
  facts->config_dir = launch.settings.config_dir;
  facts->cwd = launch.settings.cwd;
  facts->migrate_error = launch.settings.migration_problem;
  facts->setup_mode = launch.deps == nullptr;
  // This is the requested address. run_web replaces it with the bound one, which differs when port
  // 0 was asked for.
  facts->bind = launch.bind.to_string();
  facts->tls = launch.tls;
  facts->token_source = launch.settings.token_source;
  std::error_code no_exe;
  // Where the link cannot be read, as on systems without /proc, exe stays unset and the start goes
  // on.
  if (auto exe = std::filesystem::read_symlink("/proc/self/exe", no_exe); !no_exe) facts->exe = exe;
  if (launch.deps) {
    facts->pinned_profile = launch.deps->pinned_profile;
    facts->running = launch.deps->config;
    for (const auto& m : launch.deps->config->mcps) {
      const auto& up = *launch.deps->mcp_servers;
      // A configured server counts as connected when a running handle has exactly its name. The
      // list is a snapshot taken at start, and disabled servers are listed too.
      const bool connected = std::any_of(up.begin(), up.end(), [&](const auto& h) { return h.name() == m.name; });
      facts->mcps.push_back({m.name, m.enabled, connected});
    }
    facts->cwd_of = [registry = state.registry](std::string_view convo) -> std::optional<std::filesystem::path> {
      auto id = util::Uuid::parse(convo);
      if (!id) return std::nullopt;
      return registry->cwd_of(*id);
    };
  }
  facts->token = launch.token;
  facts->tls_names = launch.tls_names;
  // Every one of these reads files, scans the skill folders or parses and
  // syncs a configuration: done on the blocking pool, not the event loop.
  state.settings = [facts](const Request& request) -> std::optional<Routed> {
    if (!is_settings_path(request.path())) return std::nullopt;
    // The work runs after this handler has returned, so it holds its own copy of the request and a
    // share of the facts. Pairing is asked first, settings gets what pairing declines, and a path
    // neither knows is answered as not found.
    return Routed{Response{}, Takeover::Blocking, [facts, request] {
                    if (auto pairing = pairing_route(*facts, request)) return std::move(*pairing);
                    return settings_route(*facts, request).value_or(api_not_found());
                  }};
  };
  auto system = std::make_shared<const SystemState>(
      SystemState{install_op_adapter(InstallEnv::system()),
                  service_op_adapter(install::ServiceEnv::system(), InstallEnv::system())});
  state.system = [system](const Request& request) -> std::optional<Routed> {
    // A response from setup_removed wins; system_route sees the request only when there is none.
    if (auto removed = setup_removed(request)) return Routed{std::move(*removed)};
    return system_route(system, request);
  };
  // The same object the settings handler reads, so what run_web writes here shows up in its
  // answers. Such writes belong before serving starts, since blocking threads read the facts
  // without a lock.
  state.settings_facts = facts;
  // One file per upload request, plus room for the form around it; no
  // uploads before there is a configuration.
  if (launch.deps) state.upload_body_limit = uploads.max_file_bytes() + (1u << 20);
  return state;
}

// Needs a finished state: the loop takes its own copies of the registry pointer, tick and
// lifetime, so later changes to those fields do not reach it. Without a registry there is nothing
// to reap and no loop starts.
void start_reaper(const WebState& state, const boost::asio::any_io_executor& executor) {
  if (!state.registry) return;
  // Detached: it runs as long as the program.
  (void)runtime::spawn(executor, reaper(state.registry, state.reaper_tick, state.session_ttl));
}

}  // namespace corvane::webserver
