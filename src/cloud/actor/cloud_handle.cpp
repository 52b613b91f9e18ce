/*
 * Turns calls on a CloudHandle into CloudCmd values on a bounded channel, and builds the handle
 * together with the actor task that receives them. Commands with a reply pass through exchange,
 * which checks the state, sends, and waits for the answer under one time limit. login_token sends
 * without a reply, and login spawns a task of its own whose token enters the same channel. Copies
 * of a handle share the sign-in slot and the last sign-in error, so a sign-in started through one
 * copy is seen by the others. spawn_inner has to hand out its parts in order, since several are
 * moved into the actor at the end.
 */
#include "cloud/actor/cloud_handle.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>

#include "cloud/crypto/rng.h"
#include "cloud/relay/login.h"
#include "cloud/relay/relay_ws.h"
#include "cloud/store/seed_store.h"
#include "log/log.h"
#include "runtime/oneshot.h"
#include "runtime/task.h"
#include "runtime/timeout.h"

namespace corvane::cloud {
namespace {

constexpr std::string_view kTarget = "corvane::cloud";
constexpr std::size_t kCommandCapacity = 64;

// Used both when the channel refuses a command and when a command that was accepted loses its
// reply end unanswered.
CloudError stopped() { return CloudError{CloudError::Relay{"the cloud actor stopped"}}; }

// The seed from the store, or a new one stored there.
std::expected<Seed, std::string> load_or_create_seed(const SeedStore& store) {
  // The load has three outcomes: an error, success without a seed, and a seed. Only success
  // without a seed goes on to make one. An error returns at once, because storing a new seed over
  // one that merely could not be read would change the device's identity.
  auto loaded = store.load_seed();
  if (!loaded) return std::unexpected(loaded.error().message);
  if (*loaded) return **loaded;
  Seed::Bytes bytes{};
  crypto::Os().fill(bytes);
  Seed seed(bytes);
  std::fill(bytes.begin(), bytes.end(), 0);
  // A seed that could not be stored is not returned: the device would run under an identity that
  // its next start could not load again.
  if (auto stored = store.store_seed(seed); !stored) return std::unexpected(stored.error().message);
  return seed;
}

}  // namespace

// The error cell and the sign-in slot are created here and held by shared pointer, which is what
// makes copies of this handle share them. The clock is a plain pointer that the handle does not
// own, so it must outlive every copy.
CloudHandle::CloudHandle(runtime::Sender<CloudCmd> commands, runtime::WatchReceiver<CloudState> watch,
                         std::shared_ptr<RelayHttp> relay, std::shared_ptr<SeedStore> store,
                         std::shared_ptr<SelfIdCell> self_id, runtime::Clock* clock, std::chrono::seconds limit)
    : commands_(std::move(commands)), watch_(std::move(watch)), relay_(std::move(relay)), store_(std::move(store)),
      self_id_(self_id), login_error_(std::make_shared<LoginError>()), login_slot_(std::make_shared<LoginSlot>()),
      clock_(clock), limit_(limit) {}

// Sends the command that `make` builds around a reply sender and returns the actor's answer.
// Without a required kind the state check is skipped. This is a member coroutine that reads
// commands_, clock_ and limit_ through `this`, so the handle must stay alive until the awaited
// call ends.
template <class T, class Make>
runtime::Awaitable<std::expected<T, CloudError>> CloudHandle::exchange(std::optional<CloudStateKind> required,
                                                                       Make make) {
  using Result = std::expected<T, CloudError>;
  if (required) {
    // This is a snapshot: the state may have changed again by the time the actor takes the command
    // up.
    const CloudStateKind kind = state().kind();
    if (kind != *required) co_return Result(std::unexpect, CloudError{CloudError::NotActive{kind}});
  }
  // The reply end travels inside the command, and the answer end stays with this call.
  auto [reply, answer] = runtime::oneshot_channel<Result>();
  // Sending and waiting are one coroutine so that a single limit covers both, including time spent
  // waiting for room in the channel. It has no captures: parameters are kept in the coroutine's
  // frame, while captures would live in the lambda object.
  auto round = [](runtime::Sender<CloudCmd> commands, CloudCmd command,
                  runtime::OneshotReceiver<Result> answer) -> runtime::Awaitable<Result> {
    if (!co_await commands.send(std::move(command))) co_return Result(std::unexpect, stopped());
    auto got = co_await answer.receive();
    if (!got) co_return Result(std::unexpect, stopped());
    co_return std::move(*got);
  };
  // Named operands: g++ 12 destroys temporaries of a co_await expression twice.
  CloudCmd command = make(std::move(reply));
  // The result has two layers. The outer one is empty when the limit ran out and becomes Offline;
  // the inner one is the actor's answer, which may itself be an error. Offline does not mean that
  // nothing happened, since a command already in the channel can still be carried out.
  auto r = co_await runtime::timeout(*clock_, limit_, round(commands_, std::move(command), std::move(answer)));
  if (!r) co_return Result(std::unexpect, CloudError{CloudError::Offline{}});
  co_return std::move(*r);
}

runtime::Awaitable<std::expected<std::shared_ptr<CloudStream>, CloudError>> CloudHandle::open(DeviceId device,
                                                                                              stream::Op op) {
  // The command is built once the coroutine runs: everything is captured by value.
  return exchange<std::shared_ptr<CloudStream>>(CloudStateKind::Active,
                                                [device, op = std::move(op)](auto reply) mutable {
                                                  // Moving the op out of the capture needs a mutable
                                                  // lambda and leaves it good for one call, which is
                                                  // all exchange makes.
                                                  return CloudCmd{cmd::Open{device, std::move(op), std::move(reply)}};
                                                });
}

runtime::Awaitable<std::expected<DeviceId, CloudError>> CloudHandle::genesis() {
  return exchange<DeviceId>(CloudStateKind::Pending,
                            [](auto reply) { return CloudCmd{cmd::Genesis{std::move(reply)}}; });
}

runtime::Awaitable<std::expected<DeviceId, CloudError>> CloudHandle::approve(LetterIdBytes letter_id) {
  return exchange<DeviceId>(CloudStateKind::Active, [letter_id](auto reply) {
    return CloudCmd{cmd::Approve{letter_id, std::move(reply)}};
  });
}

runtime::Awaitable<std::expected<void, CloudError>> CloudHandle::reject(LetterIdBytes letter_id) {
  return exchange<void>(CloudStateKind::Active, [letter_id](auto reply) {
    return CloudCmd{cmd::Reject{letter_id, std::move(reply)}};
  });
}

runtime::Awaitable<std::expected<void, CloudError>> CloudHandle::revoke(DeviceId device) {
  return exchange<void>(CloudStateKind::Active, [device](auto reply) {
    return CloudCmd{cmd::Revoke{device, std::move(reply)}};
  });
}

// No state is required here, so the command goes out in any state and the actor decides. A
// NotActive error from this call is therefore the actor's own answer.
runtime::Awaitable<std::expected<void, CloudError>> CloudHandle::retry_enroll() {
  return exchange<void>(std::nullopt, [](auto reply) { return CloudCmd{cmd::Retry{std::move(reply)}}; });
}

runtime::Awaitable<std::expected<LogoutOutcome, CloudError>> CloudHandle::logout() {
  return exchange<LogoutOutcome>(std::nullopt, [](auto reply) { return CloudCmd{cmd::Logout{std::move(reply)}}; });
}

// Success means that the channel took the token, not that the actor has acted on it. A later
// failure shows in the published state, not here.
runtime::Awaitable<std::expected<void, CloudError>> CloudHandle::login_token(SessionToken token) {
  CloudCmd command{cmd::LoginToken{std::move(token)}};
  auto sent = co_await runtime::timeout(*clock_, limit_, commands_.send(std::move(command)));
  if (!sent) co_return std::unexpected(CloudError{CloudError::Offline{}});
  if (!*sent) co_return std::unexpected(stopped());  // the token went with the refused command
  co_return std::expected<void, CloudError>{};
}

runtime::Awaitable<std::expected<void, CloudError>> CloudHandle::login(std::function<void(const std::string&)> report) {
  using Result = std::expected<void, CloudError>;
  // Held until this coroutine returns, so that two calls cannot both find the slot empty. The
  // second one waits here, then gets LoginInFlight if the first one's task is still running.
  auto held = co_await login_slot_->mu.lock();
  if (state().kind() != CloudStateKind::LoggedOut) {
    co_return Result(std::unexpect, CloudError{CloudError::Flow{FlowError::AlreadyLoggedIn}});
  }
  auto& running = login_slot_->task;
  // A finished task stays in the slot until the next call. Without this reset, one denied sign-in
  // would block later attempts, as the state is still LoggedOut.
  if (running && running->is_finished()) running.reset();
  if (running) co_return Result(std::unexpect, CloudError{CloudError::Flow{FlowError::LoginInFlight}});

  auto listener = co_await LoginListener::bind();
  if (!listener) co_return Result(std::unexpect, std::move(listener.error()));
  const std::string callback = "http://127.0.0.1:" + std::to_string((*listener)->port()) + "/cb";
  crypto::Os rng;
  auto plan = plan_login(rng, relay_->endpoint().url(), callback);
  if (!plan) co_return Result(std::unexpect, std::move(plan.error()));
  // Copied now, because the plan is moved into the task before the page is reported.
  const std::string page = plan->auth_url;

  // The task keeps only what it needs: a handle copy would keep the
  // command channel's count of handles up for the whole 300 s.
  TokenSink deliver = [commands = commands_](SessionToken token) -> runtime::Awaitable<void> {
    CloudCmd command{cmd::LoginToken{std::move(token)}};
    // Captures are const in a lambda that is not mutable, so the send works on a copy held in the
    // coroutine's frame.
    runtime::Sender<CloudCmd> sender = commands;
    (void)co_await sender.send(std::move(command));  // a closed channel drops (and wipes) it
  };
  // The task outlives this call and the lambda object with it, so everything it uses comes in as a
  // parameter. The shared pointers also keep the relay, the store and the error cell alive if the
  // handles go first.
  auto task = [](std::unique_ptr<LoginListener> listener, LoginPlan plan, std::shared_ptr<RelayHttp> relay,
                 TokenSink deliver, std::shared_ptr<const SeedStore> store,
                 std::shared_ptr<LoginError> failure) -> runtime::Awaitable<void> {
    auto outcome =
        co_await sign_in(std::move(listener), std::move(plan), std::move(relay), std::move(deliver), std::move(store));
    // Taken only after the sign-in has ended: a std::mutex must not be held across a co_await,
    // which may resume on another thread.
    std::lock_guard lock(failure->mu);
    failure->text = std::move(outcome);  // none clears it
  };
  const auto executor = co_await boost::asio::this_coro::executor;
  running.emplace(runtime::spawn(
      executor, task(std::move(*listener), std::move(*plan), relay_, std::move(deliver), store_, login_error_)));
  // Called after the spawn, so the sign-in task already exists when the user gets the page. The
  // slot's lock is still held here.
  report(page);
  co_return Result{};
}

void CloudHandle::set_login_error(std::optional<std::string> text) {
  std::lock_guard lock(login_error_->mu);
  login_error_->text = std::move(text);
}

// Returns a copy made under the lock, since a sign-in task may replace the text at any time.
std::optional<std::string> CloudHandle::last_login_error() const {
  std::lock_guard lock(login_error_->mu);
  return login_error_->text;
}

CloudHandle spawn_inner(const boost::asio::any_io_executor& executor, config::CloudConfig config,
                        std::shared_ptr<SeedStore> store, InboundStreamHandler inbound, HandleOptions options) {
  // Defaults fill only what the caller left empty. A caller can thus replace the dialer alone and
  // still get a RelayHttp built from the endpoint.
  auto relay = options.relay ? options.relay : std::make_shared<RelayHttp>(config.endpoint, options.http);
  if (!options.actor.dialer) options.actor.dialer = std::make_shared<WsRelayDialer>(relay);
  if (!options.actor.relay) options.actor.relay = relay;
  auto [commands, receiver] = runtime::bounded_channel<CloudCmd>(kCommandCapacity);
  // Read before options.actor is moved into the actor, as the handle needs the clock too.
  runtime::Clock* clock = options.actor.clock;

  // Starts as an error only to have a value; both branches below replace it. Seed failures and
  // failures of Identity::create then share one exit.
  std::expected<Identity, std::string> identity = std::unexpected(std::string());
  if (auto seed = load_or_create_seed(*store)) {
    identity = Identity::create(*seed, config.device_name, config.platform);
  } else {
    identity = std::unexpected(std::move(seed.error()));
  }
  if (!identity) {
    log::error(kTarget, "cloud identity unavailable error={}", identity.error());
    auto [state, watch] = runtime::watch_channel<CloudState>(
        CloudState{CloudState::Trust{TrustError{TrustError::SeedStoreError{"identity: " + identity.error()}}}});
    // No actor: the receiver and the state sender go now, so every command
    // fails at once and the state never changes.
    return CloudHandle(std::move(commands), std::move(watch), std::move(relay), std::move(store),
                       std::make_shared<SelfIdCell>(std::nullopt), clock, options.command_limit);
  }

  // Computed while config is still whole, since it is moved into the actor below.
  PublicState folder(config.state_dir / config::origin_slug(config.endpoint.origin_without_slash()));
  auto token = store->load_token();
  // A token that fails to load counts like one that is absent: both start as LoggedOut with the
  // reason Never.
  CloudState first = token && *token ? CloudState{CloudState::Connecting{0, std::nullopt}}
                                     : CloudState{CloudState::LoggedOut{LoggedOutReason::Never}};
  auto [state, watch] = runtime::watch_channel<CloudState>(std::move(first));
  auto self_id = std::make_shared<SelfIdCell>(identity->id);
  // The actor and the handle get the same cell, so an id changed there shows in self_id().
  options.actor.self_id = self_id;
  // Built before the actor and from copies of relay and store, because store is moved in the next
  // step.
  CloudHandle handle(std::move(commands), std::move(watch), relay, store, std::move(self_id), clock,
                     options.command_limit);
  // The spawned task owns the actor, the command receiver and the state sender. When it ends they
  // go with it, and commands sent later fail as stopped.
  ActorPtr actor = make_actor(std::move(config), std::move(store), std::move(folder), std::move(inbound),
                              std::move(*identity), std::move(options.actor));
  (void)runtime::spawn(executor, run(std::move(actor), std::move(receiver), std::move(state)));
  return handle;
}

std::optional<CloudHandle> boot_cloud(const boost::asio::any_io_executor& executor,
                                      const std::optional<config::CloudDef>& def, std::filesystem::path state_dir,
                                      std::string device_name, std::shared_ptr<SeedStore> store,
                                      InboundStreamHandler inbound, HandleOptions options) {
  if (!def) return std::nullopt;
  auto parsed = config::parse_cloud(def);
  // Both a parse error and a parse that yields no configuration are logged and leave Cloud Mode
  // off.
  if (!parsed || !*parsed) {
    log::error(kTarget, "general.cloud failed to re-parse; Cloud Mode stays off");
    return std::nullopt;
  }
  config::CloudConfig config = std::move(**parsed);
  // These two values come from the caller and must be set before spawn_inner, which derives the
  // identity from the name and the public state's folder from state_dir.
  config.state_dir = std::move(state_dir);
  config.device_name = std::move(device_name);
  return spawn_inner(executor, std::move(config), std::move(store), std::move(inbound), std::move(options));
}

}  // namespace corvane::cloud
