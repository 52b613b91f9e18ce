#include "webserver/socket_session.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

#include "content/image_links.h"
#include "log/log.h"
#include "protocol/dir_listing.h"
#include "protocol/inbound.h"
#include "protocol/inbound_action.h"
#include "protocol/outbound_message.h"
#include "remote/relay.h"
#include "runtime/blocking.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"
#include "runtime/race.h"
#include "runtime/strand_task.h"
#include "runtime/task.h"
#include "runtime/timeout.h"
#include "ui/outbound.h"
#include "ui/ui_action.h"
#include "util/text.h"
#include "webserver/conversations.h"
#include "webserver/delta.h"
#include "webserver/socket_bridge.h"

namespace corvane::webserver {
namespace {

namespace asio = boost::asio;
using Out = protocol::OutboundMessage;
using In = protocol::InboundMessage;
using Tx = ui::OutboundTx<Out>;
using Rx = ui::OutboundRx<Out>;

constexpr std::string_view kTarget = "corvane::web";

// The reader and the writer share the connection's halves, so they run on
// the caller's strand, never on two threads at once.
using LocalTask = runtime::StrandTask;

Out error_message(std::string text) { return Out{Out::Error{std::move(text)}}; }

asio::awaitable<void> stall_guard(SocketSink& sink, std::chrono::milliseconds limit) {
  co_await runtime::sleep(limit);
  sink.abandon();  // the stalled send then fails
}

// The only writer of the connection: queued messages, then the newest
// state; a ping every period; a send that takes longer than the limit
// ends the connection. Closes the sink when done.
asio::awaitable<void> writer_loop(SocketSink& sink, Rx rx, SocketTimes times) {
  auto next_ping = std::chrono::steady_clock::now() + times.ping;
  for (;;) {
    auto wake = co_await runtime::race(rx.next(), runtime::real_clock().sleep_until(next_ping));
    bool sent = false;
    if (wake.index() == 1) {
      next_ping = std::chrono::steady_clock::now() + times.ping;
      auto guarded = co_await runtime::race(sink.send_ping(), stall_guard(sink, times.send_limit));
      if (guarded.index() == 1) {
        log::warn(kTarget, "closing socket: write stalled >{}s (half-open peer)",
                  std::chrono::duration_cast<std::chrono::seconds>(times.send_limit).count());
        break;
      }
      sent = std::get<0>(guarded);
    } else {
      auto& message = std::get<0>(wake);
      if (!message) break;
      auto text = protocol::to_json_text(*message);
      if (!text) {
        log::error(kTarget, "failed to serialise outbound message: {}", text.error().full());
        continue;
      }
      auto guarded = co_await runtime::race(sink.send_text(std::move(*text)), stall_guard(sink, times.send_limit));
      if (guarded.index() == 1) {
        log::warn(kTarget, "closing socket: write stalled >{}s (half-open peer)",
                  std::chrono::duration_cast<std::chrono::seconds>(times.send_limit).count());
        break;
      }
      sent = std::get<0>(guarded);
    }
    if (!sent) break;
  }
  co_await sink.close();
}

enum class ForwardEnd { ReaderEnded, WriterGone, FeedEnded };

// Turns each snapshot into what this client lacks and puts it in the
// latest-state slot; sends the heartbeat.
// Image links are rewritten in what is sent, after the cut, against the
// session's working folder.
asio::awaitable<ForwardEnd> forward_state(runtime::Receiver<ui::SharedAppState>& states, Tx& tx,
                                          const LocalTask& reader, const LocalTask& writer, SocketDelta& delta,
                                          std::chrono::milliseconds heartbeat, content::ImageLinks* links,
                                          const state::StateManager& session_state) {
  auto next_beat = std::chrono::steady_clock::now() + heartbeat;
  for (;;) {
    auto wake = co_await runtime::race(states.receive(), runtime::real_clock().sleep_until(next_beat), reader.join(),
                                       writer.join());
    switch (wake.index()) {
      case 0: {
        auto& snapshot = std::get<0>(wake);
        if (!snapshot) co_return ForwardEnd::FeedEnded;
        ui::StateUpdate update = client_update(**snapshot, delta);
        if (links) {
          update.state =
              std::make_shared<const ui::AppState>(links->rewrite(*update.state, session_state.facts().session_cwd()));
        }
        const bool exit = update.state->exit_requested;
        if (!tx.publish(std::move(update))) co_return ForwardEnd::WriterGone;
        if (exit) co_return ForwardEnd::FeedEnded;
        break;
      }
      case 1:
        next_beat = std::chrono::steady_clock::now() + heartbeat;
        if (!tx.try_send(Out{Out::Heartbeat{}})) co_return ForwardEnd::WriterGone;
        break;
      case 2: co_return ForwardEnd::ReaderEnded;
      default: co_return ForwardEnd::WriterGone;
    }
  }
}

// The conversation list of every machine, sent from a task of its own:
// other machines may take their time, and the store is read on the
// blocking pool.
asio::awaitable<void> send_listing(std::shared_ptr<const SocketContext> context, Tx tx) {
  auto listing = co_await remote::merged_listing(context->directory, context->local);
  (void)tx.try_send(Out{Out::ConversationsList{std::move(listing.items), std::move(listing.machines), std::nullopt}});
}

// The same after a kill; a conversation id that is no UUID gets no answer.
asio::awaitable<void> send_kill(std::shared_ptr<const SocketContext> context, Tx tx, std::string convo,
                                std::optional<std::string> profile) {
  auto answer = co_await remote::answer_kill(context->directory, context->local, std::move(convo), std::move(profile));
  if (!answer) co_return;
  (void)tx.try_send(Out{Out::ConversationsList{std::move(answer->listing.items), std::move(answer->listing.machines),
                                               std::move(answer->error)}});
}

// The reader's way to the outbound queue. Teardown closes it, so a reader
// that is slow to end never keeps the writer from draining and closing.
// Used only on the connection's strand.
class Replies {
 public:
  explicit Replies(Tx tx) : tx_(std::move(tx)) {}
  bool try_send(Out message) { return tx_ && tx_->try_send(std::move(message)); }
  [[nodiscard]] std::optional<Tx> sender() const { return tx_; }
  void close() { tx_.reset(); }

 private:
  std::optional<Tx> tx_;
};

struct Connection {
  std::shared_ptr<const SocketContext> context;
  std::shared_ptr<RegisteredSession> session;
  std::shared_ptr<SocketDelta> delta;
  std::shared_ptr<Replies> replies;
  bool peer = false;
};

bool send_action(Connection& c, ui::UiAction action) { return c.session->session.send(std::move(action)); }

// A cloud peer may not end the session; queues the refusal.
bool refused_for(bool peer, const In& message, Replies& replies) {
  if (!peer || !std::holds_alternative<In::Shutdown>(message.value)) return false;
  (void)replies.try_send(error_message("shutdown is not allowed over Cloud Mode"));
  return true;
}

// One inbound message; false stops the reader.
bool dispatch_inbound(Connection& c, const util::json::Result<In>& parsed, const asio::any_io_executor& ex) {
  if (!parsed) return c.replies->try_send(error_message("invalid inbound JSON: " + parsed.error().to_string()));
  const In& message = *parsed;
  if (refused_for(c.peer, message, *c.replies)) return true;
  // Session commands (shutdown is "/exit", and the reading ends with it).
  const bool shutdown = std::holds_alternative<In::Shutdown>(message.value);
  if (auto action = protocol::to_ui_action(message)) return send_action(c, std::move(*action)) && !shutdown;
  // What this connection answers itself.
  return std::visit(
      [&](const auto& m) -> bool {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, In::ListDir>) {
          return c.replies->try_send(Out{protocol::build_dir_listing(m.path)});
        } else if constexpr (std::is_same_v<M, In::RequestRecentDirs>) {
          auto dirs = protocol::build_recent_dirs(*c.session->session.state);
          if (!dirs) return c.replies->try_send(error_message(dirs.error().full()));
          return c.replies->try_send(Out{Out::RecentDirs{std::move(*dirs)}});
        } else if constexpr (std::is_same_v<M, In::RequestConversations>) {
          if (auto tx = c.replies->sender()) runtime::spawn(ex, send_listing(c.context, std::move(*tx)));
          return true;
        } else if constexpr (std::is_same_v<M, In::KillSession>) {
          if (auto tx = c.replies->sender())
            runtime::spawn(ex, send_kill(c.context, std::move(*tx), m.convo, m.profile));
          return true;
        } else {
          return true;  // attach (only the first one attaches), sync_anchor (the reader's)
        }
      },
      message.value);
}

// `go_on` false: the pending first message already ended the reading.
asio::awaitable<void> reader_loop(Connection c, SocketSource& source, bool go_on) {
  const auto ex = co_await asio::this_coro::executor;
  while (go_on) {
    auto frame = co_await source.next();
    if (!frame) co_return;
    if (frame->kind != SocketFrame::Kind::Text) continue;
    const auto text = util::trim_whitespace(frame->data);
    if (text.empty()) continue;
    auto parsed = In::parse(text);
    if (parsed) {
      if (auto* anchor = std::get_if<In::SyncAnchor>(&parsed->value)) {
        c.delta->rebase(anchor->since, *c.session->session.state);
        continue;
      }
    }
    if (!dispatch_inbound(c, parsed, ex)) co_return;
  }
}

// Checks the profile and agent an attach names; queues a selection when
// they differ from the session's. The error text is the refusal.
std::expected<void, std::string> ensure_selection(RegisteredSession& session, const std::optional<std::string>& pinned,
                                                  const std::string& profile, const std::optional<std::string>& agent) {
  auto& state = *session.session.state;
  if (state.chat().conversation_has_turns()) return {};
  const ui::AppState now = state.session().get_state();
  const auto info = std::find_if(now.catalog.begin(), now.catalog.end(),
                                 [&](const config::ProfileInfo& p) { return p.name == profile; });
  if (info == now.catalog.end()) return std::unexpected("Unknown profile '" + profile + "'.");
  if (pinned && *pinned != profile)
    return std::unexpected("This server is pinned to profile '" + *pinned + "' (--profile).");
  std::string chosen;
  if (agent) {
    chosen = *agent;
  } else if (now.selection.profile == profile) {
    chosen = now.selection.agent;
  } else if (!info->agents.empty()) {
    chosen = info->agents.front().name;
  }
  const bool known = std::any_of(info->agents.begin(), info->agents.end(),
                                 [&](const config::AgentInfo& a) { return a.name == chosen; });
  if (!known) return std::unexpected("Unknown agent '" + chosen + "' in profile '" + profile + "'.");
  if (profile != now.selection.profile || chosen != now.selection.agent) {
    ui::SelectForm form{profile, chosen, std::nullopt, {}};
    (void)session.session.send(ui::UiAction{ui::UiAction::Select{ui::SelectRequest{std::move(form)}}});
  }
  return {};
}

// Queues the refusal and lets the writer send it and close.
asio::awaitable<void> refuse(std::string text, std::optional<Tx>& tx, const LocalTask& writer) {
  (void)tx->try_send(error_message(std::move(text)));
  tx.reset();
  co_await writer.join();
}

// The first text message, skipping binary frames; none when the
// connection ends first or sends nothing in time.
asio::awaitable<std::optional<std::string>> first_text(SocketSource& source, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto frame = co_await runtime::race(source.next(), runtime::real_clock().sleep_until(deadline));
    if (frame.index() == 1) co_return std::nullopt;
    auto& got = std::get<0>(frame);
    if (!got) co_return std::nullopt;
    if (got->kind == SocketFrame::Kind::Text) co_return std::move(got->data);
  }
}

// The rest of the connection through the bridge, or its refusal. The
// browser's list and kill are answered here, from this machine's
// conversations.
asio::awaitable<void> serve_bridged(BridgeChoice& choice, const In::Attach& attach, SocketSource& source,
                                    std::optional<Tx>& tx, const LocalTask& writer,
                                    const std::shared_ptr<const SocketContext>& context) {
  if (!*choice) {
    co_await refuse(std::move(choice->error()), tx, writer);
    co_return;
  }
  remote::relay::Local local{
      [&source]() -> asio::awaitable<std::optional<remote::relay::LocalFrame>> {
        auto frame = co_await source.next();
        if (!frame) co_return std::nullopt;
        co_return remote::relay::LocalFrame{frame->kind == SocketFrame::Kind::Text, std::move(frame->data)};
      },
      std::move(*tx),
      [&writer]() -> asio::awaitable<void> { co_await writer.join(); },
      [&writer] { return writer.finished(); },
      [context]() -> asio::awaitable<Out::ConversationsList> {
        auto listing = co_await remote::merged_listing(context->directory, context->local);
        co_return Out::ConversationsList{std::move(listing.items), std::move(listing.machines), std::nullopt};
      },
      [context](std::string convo,
                std::optional<std::string> profile) -> asio::awaitable<std::optional<Out::ConversationsList>> {
        // A text that is no id gets no answer.
        auto answer =
            co_await remote::answer_kill(context->directory, context->local, std::move(convo), std::move(profile));
        if (!answer) co_return std::nullopt;
        co_return Out::ConversationsList{std::move(answer->listing.items), std::move(answer->listing.machines),
                                         std::move(answer->error)};
      }};
  tx.reset();
  BridgeTarget& target = **choice;
  remote::relay::AttachAsk ask{attach.convo, attach.agent, attach.since};
  co_await remote::relay::run(std::move(target.client), std::move(target.view), std::move(ask), std::move(local));
}

}  // namespace

runtime::Awaitable<void> serve_socket(SocketSource& source, SocketSink& sink,
                                      std::shared_ptr<const SocketContext> context, bool peer) {
  const auto ex = co_await asio::this_coro::executor;
  auto channel = ui::outbound_channel<Out>();
  std::optional<Tx> tx(std::move(channel.first));
  LocalTask writer(ex, writer_loop(sink, std::move(channel.second), context->times));

  auto first = co_await first_text(source, context->times.first_message);
  if (!first) {
    sink.abandon();
    tx.reset();
    co_await writer.join();
    co_return;
  }
  In::Attach attach;
  std::optional<std::string> pending;
  if (auto parsed = In::parse(*first); parsed && std::holds_alternative<In::Attach>(parsed->value)) {
    attach = std::get<In::Attach>(std::move(parsed->value));
  } else {
    pending = std::move(*first);
  }

  const bool relayed = attach.relayed || peer;
  BridgeChoice bridged;
  if (!pending) bridged = co_await choose_bridge(*context, attach, relayed);
  if (bridged) {
    co_await serve_bridged(bridged, attach, source, tx, writer, context);
    co_return;
  }
  // A device address that no directory resolves names no machine.
  if (attach.profile && attach.profile->find('@') != std::string::npos) {
    co_await refuse("no such remote: " + *attach.profile, tx, writer);
    co_return;
  }
  if (!attach.profile && !relayed && context->boot_local_profiles.empty()) {
    (void)tx->try_send(Out{Out::NoLocalProfile{}});
    tx.reset();
    co_await writer.join();
    co_return;
  }

  std::optional<util::Uuid> convo;
  if (attach.convo) {
    if (auto id = util::Uuid::parse(*attach.convo)) convo = *id;
  }
  auto registry = context->registry;
  auto attach_job = [registry, convo] { return registry->attach(convo); };
  auto attached = co_await runtime::spawn_blocking(std::move(attach_job));
  if (!attached) {
    co_await refuse("failed to start session: " + attached.error(), tx, writer);
    co_return;
  }
  std::shared_ptr<RegisteredSession> session = std::move(*attached);
  auto& state = *session->session.state;
  const util::Uuid shown = state.conversations().get_current_conversation_id().value_or(session->session.id);
  auto delta = SocketDelta::at_attach(attach.since, state);
  if (attach.profile) {
    if (auto selected = ensure_selection(*session, context->pinned_profile, *attach.profile, attach.agent); !selected) {
      registry->detach(session);
      co_await refuse(std::move(selected.error()), tx, writer);
      co_return;
    }
  }
  (void)tx->try_send(Out{Out::Attached{shown.to_string()}});
  (void)tx->try_send(Out{Out::Ready{protocol::kProtocolVersion}});
  if (!context->models.empty()) (void)tx->try_send(Out{Out::ModelsAvailable{context->active_model, context->models}});

  auto replies = std::make_shared<Replies>(*tx);
  Connection connection{context, session, delta, replies, peer};
  bool reading = true;
  if (pending) {
    const auto text = util::trim_whitespace(*pending);
    if (!text.empty()) reading = dispatch_inbound(connection, In::parse(text), ex);
  }
  LocalTask reader(ex, reader_loop(std::move(connection), source, reading));

  auto states = state.session().subscribe();
  std::optional<content::ImageLinks> links;
  if (context->images) links.emplace(*context->images);
  const ForwardEnd end = co_await forward_state(states, *tx, reader, writer, *delta, context->times.heartbeat,
                                                links ? &*links : nullptr, state);

  reader.abort();
  replies->close();
  tx.reset();
  // A writer that is gone may still hang in a stalled send: drop the
  // connection under it. Both halves must be done with the connection
  // before it goes.
  if (end == ForwardEnd::WriterGone) sink.abandon();
  co_await writer.join();
  if (!reader.finished()) sink.abandon();
  co_await reader.join();
  registry->detach(session);
}

}  // namespace corvane::webserver
