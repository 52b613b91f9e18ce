// The cloud handle: how the rest of the program uses Cloud Mode. It sends
// commands to the cloud actor (actor.h) over a channel of 64, each with a
// one-shot reply, and reads the state the actor publishes.
//
//   auto handle = spawn_inner(executor, config, store, inbound);
//   handle.state();                          // a snapshot: Connecting, Active, ...
//   auto id = co_await handle.genesis();     // CloudError when not Pending
//
// spawn_inner never fails: a device whose identity cannot be set up gets a
// handle in state Trust with no actor behind it, whose commands all fail
// with "the cloud actor stopped".
//
// Threads: a handle is cheap to copy and every copy may be used from any
// task at once. The state is written only by the actor. Every command has a
// time limit, after which it fails as "device offline", so a relay that goes
// silent never holds a caller.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/actor/actor.h"
#include "cloud/cloud_cmd.h"
#include "cloud/relay/relay_http.h"
#include "runtime/async_mutex.h"
#include "runtime/awaitable.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "runtime/watch.h"

namespace corvane::cloud {

struct HandleOptions {
  // The relay's HTTP side; made from the configuration's endpoint when
  // none is given. Without a dialer the actor dials the relay's WebSocket
  // through it.
  std::shared_ptr<RelayHttp> relay;
  // The connect and read limits (general.http) of the relay made here.
  net::Timeouts http{};
  ActorDeps actor;
  // How long a command waits for the actor's answer.
  std::chrono::seconds command_limit{60};
};

class CloudHandle {
 public:
  [[nodiscard]] CloudState state() const { return watch_.borrow(); }
  [[nodiscard]] runtime::WatchReceiver<CloudState> subscribe() const { return watch_; }
  [[nodiscard]] std::optional<DeviceId> self_id() const { return self_id_->get(); }
  [[nodiscard]] const std::shared_ptr<SeedStore>& store() const { return store_; }
  [[nodiscard]] const std::shared_ptr<RelayHttp>& relay() const { return relay_; }

  // Each requires a state kind (open, approve, reject, revoke: Active;
  // genesis: Pending), else NotActive with the current kind and nothing
  // is sent.
  runtime::Awaitable<std::expected<std::shared_ptr<CloudStream>, CloudError>> open(DeviceId device, stream::Op op);
  runtime::Awaitable<std::expected<DeviceId, CloudError>> genesis();
  runtime::Awaitable<std::expected<DeviceId, CloudError>> approve(LetterIdBytes letter_id);
  runtime::Awaitable<std::expected<void, CloudError>> reject(LetterIdBytes letter_id);
  runtime::Awaitable<std::expected<void, CloudError>> revoke(DeviceId device);
  runtime::Awaitable<std::expected<void, CloudError>> retry_enroll();
  runtime::Awaitable<std::expected<LogoutOutcome, CloudError>> logout();
  // What the sign-in sends once it has stored a new token; no reply.
  runtime::Awaitable<std::expected<void, CloudError>> login_token(SessionToken token);

  // Starts the browser sign-in: binds the loopback callback, plans the
  // flow, leaves the sign-in running on its own task and gives the relay's
  // sign-in page to `report` before it returns. One sign-in per handle:
  // AlreadyLoggedIn unless LoggedOut, LoginInFlight while one runs.
  runtime::Awaitable<std::expected<void, CloudError>> login(std::function<void(const std::string&)> report);

  void set_login_error(std::optional<std::string> text);
  [[nodiscard]] std::optional<std::string> last_login_error() const;

 private:
  friend CloudHandle spawn_inner(const boost::asio::any_io_executor&, config::CloudConfig, std::shared_ptr<SeedStore>,
                                 InboundStreamHandler, HandleOptions);
  struct LoginError {
    mutable std::mutex mu;
    std::optional<std::string> text;  // guarded by mu
  };
  // The running sign-in, if any; held across the whole start of one.
  struct LoginSlot {
    runtime::AsyncMutex mu;
    std::optional<runtime::JoinHandle<void>> task;  // guarded by mu
  };

  CloudHandle(runtime::Sender<CloudCmd> commands, runtime::WatchReceiver<CloudState> watch,
              std::shared_ptr<RelayHttp> relay, std::shared_ptr<SeedStore> store, std::shared_ptr<SelfIdCell> self_id,
              runtime::Clock* clock, std::chrono::seconds limit);

  template <class T, class Make>
  runtime::Awaitable<std::expected<T, CloudError>> exchange(std::optional<CloudStateKind> required, Make make);

  runtime::Sender<CloudCmd> commands_;
  runtime::WatchReceiver<CloudState> watch_;
  std::shared_ptr<RelayHttp> relay_;
  std::shared_ptr<SeedStore> store_;
  std::shared_ptr<SelfIdCell> self_id_;
  std::shared_ptr<LoginError> login_error_;
  std::shared_ptr<LoginSlot> login_slot_;
  runtime::Clock* clock_;
  std::chrono::seconds limit_;
};

// Starts Cloud Mode: the identity from the store's seed (a new one made and
// stored when it has none), the first state from whether a token is stored,
// and the actor task on `executor`. Calls the store directly (start-up).
[[nodiscard]] CloudHandle spawn_inner(const boost::asio::any_io_executor& executor, config::CloudConfig config,
                                      std::shared_ptr<SeedStore> store, InboundStreamHandler inbound,
                                      HandleOptions options = {});

// The web start-up's step: nothing without "general.cloud" or when it no
// longer parses (logged); else the handle, with the given cloud folder and
// device name.
[[nodiscard]] std::optional<CloudHandle> boot_cloud(const boost::asio::any_io_executor& executor,
                                                    const std::optional<config::CloudDef>& def,
                                                    std::filesystem::path state_dir, std::string device_name,
                                                    std::shared_ptr<SeedStore> store, InboundStreamHandler inbound,
                                                    HandleOptions options = {});

}  // namespace corvane::cloud
