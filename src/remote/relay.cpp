/*
 * Bridges one browser connection to one remote agent connection, and rewrites what crosses so that
 * the browser sees the remote profile under its local name. `run` dials, sends the attach frame
 * and completes the handshake, then loops over a single event queue that a reader task per side
 * fills. Browser texts go through `classify_inbound`, which decides between a local answer and
 * forwarding; remote texts go through `outbound`, which drops, localizes or queues them. The
 * sender `tx` ties the ending together: the browser's writer can end only after the bridge has let
 * go of it, so each exit path resets `tx` before waiting for the writer.
 */
#include "remote/relay.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content/markdown_images.h"
#include "log/log.h"
#include "protocol/inbound.h"
#include "remote/ws_stream.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"
#include "runtime/mpsc.h"
#include "runtime/race.h"
#include "runtime/strand_task.h"
#include "runtime/task.h"
#include "runtime/timeout.h"
#include "util/text.h"

namespace corvane::remote::relay {
namespace {

namespace asio = boost::asio;
using In = protocol::InboundMessage;

constexpr std::string_view kTarget = "corvane::remote";
// Blank text: every agent skips it, so it only tests the way there.
constexpr std::string_view kProbe = " ";

// Takes the text by value, so callers can move a message they no longer need into it.
Out error_message(std::string text) { return Out{Out::Error{std::move(text)}}; }

// The readers run on the bridge's own strand, so that the remote connection
// and the local source are never used from two threads.
using runtime::StrandTask;

// One item of either side; no frame: that side ended or failed, which
// the bridge treats alike.
struct Event {
  // Tells the two readers' events apart in the shared queue. It matters even for an event without
  // a frame: from the remote that means lost, from the browser it means stop.
  bool remote = false;
  std::optional<WsStream::Frame> frame;
};
using Events = runtime::Receiver<Event>;

asio::awaitable<void> pump_remote(WsStream& remote, runtime::Sender<Event> out) {
  for (;;) {
    auto got = co_await remote.receive();
    Event event{true, std::nullopt};
    // A read that gives nothing leaves the frame empty, and that empty event is still sent before
    // the task returns. Without it the main loop would notice the end only through its timers.
    if (got) event.frame = std::move(*got);
    const bool last = !event.frame;
    // A false result from `send` means that nobody takes events any more, so the reader ends as
    // well.
    if (!co_await out.send(std::move(event)) || last) co_return;
  }
}

// `next` is held by reference, so the `Local` it belongs to must outlive this task; `run` joins
// the task in `finish` before its own `local` goes.
asio::awaitable<void> pump_local(const std::function<runtime::Awaitable<std::optional<LocalFrame>>()>& next,
                                 runtime::Sender<Event> out) {
  for (;;) {
    auto got = co_await next();
    Event event{false, std::nullopt};
    // The flag is turned round here: `LocalFrame` says whether the frame is text,
    // `WsStream::Frame` whether it is binary.
    if (got) event.frame = WsStream::Frame{!got->text, std::move(got->data)};
    const bool last = !event.frame;
    if (!co_await out.send(std::move(event)) || last) co_return;
  }
}

// The frames to pass on once the remote is ready, or the text to refuse
// the browser with.
asio::awaitable<std::expected<std::vector<Out>, std::string>> handshake(Events& events, const LocalView& view) {
  // Holds the `attached` messages in order of arrival, with `ready` added last. Nothing reaches
  // the browser from here, so a handshake that fails after an `attached` still shows the browser
  // just the refusal.
  std::vector<Out> collected;
  for (;;) {
    auto event = co_await events.receive();
    if (!event || !event->frame) co_return std::unexpected(lost_text(view.name));
    if (event->frame->binary) continue;
    auto message = protocol::parse_outbound(event->frame->data);
    // Unreadable texts are passed over, as are binary frames and messages of other kinds. None of
    // them extends the time, because the caller's timeout covers the whole handshake.
    if (!message) continue;
    if (const auto* ready = std::get_if<Out::Ready>(&message->value)) {
      if (ready->v != kProtocolVersion) {
        co_return std::unexpected(fmt::format(
            "Remote profile '{}': remote Corvane speaks protocol v{}, this Corvane speaks v{} — upgrade one side so "
            "they match.",
            view.name, ready->v, kProtocolVersion));
      }
      collected.push_back(std::move(*message));
      co_return collected;
    }
    if (std::holds_alternative<Out::Attached>(message->value)) collected.push_back(std::move(*message));
    if (auto* error = std::get_if<Out::Error>(&message->value)) co_return std::unexpected(std::move(error->message));
  }
}

// What the relay loop does next. `Stop` closes the remote without a word to the browser, whereas
// `Lost` sends the browser an error and skips the close.
enum class Step { Continue, Stop, Lost };

// Queued on the outbound channel: stop when it would not take it.
Step queue(Tx& tx, Out message) { return tx.try_send(std::move(message)) ? Step::Continue : Step::Stop; }

// The answers run on their own, each with its own clone of the sender, so
// a slow listing never holds up the relay.
asio::awaitable<void> send_list(std::function<runtime::Awaitable<Out::ConversationsList>()> list, Tx tx) {
  // The function and the sender are parameters by value because this coroutine is spawned and may
  // run on after the call that started it, even after `run` has left its loop. Its clone of the
  // sender keeps the outbound channel open until the listing is done.
  auto rows = co_await list();
  (void)tx.try_send(Out{std::move(rows)});
}

asio::awaitable<void> send_kill(
    std::function<runtime::Awaitable<std::optional<Out::ConversationsList>>(std::string, std::optional<std::string>)>
        kill,
    Tx tx, Inbound::Kill what) {
  auto listing = co_await kill(std::move(what.convo), std::move(what.profile));
  if (listing) (void)tx.try_send(Out{std::move(*listing)});
}

// Handles one browser text. The forward is awaited here, inside the relay loop, so browser frames
// reach the remote in the order they came; the local answers are spawned and may overtake one
// another.
asio::awaitable<Step> inbound(const std::string& text, const LocalView& view, const Local& local, Tx& tx,
                              WsStream& remote, std::chrono::milliseconds send_limit) {
  auto decision = classify_inbound(text, view);
  const auto ex = co_await asio::this_coro::executor;
  if (std::holds_alternative<Inbound::List>(decision.value)) {
    (void)runtime::spawn(ex, send_list(local.list, tx));
  } else if (auto* kill = std::get_if<Inbound::Kill>(&decision.value)) {
    (void)runtime::spawn(ex, send_kill(local.kill, tx, std::move(*kill)));
  } else if (auto* reply = std::get_if<Inbound::Reply>(&decision.value)) {
    co_return queue(tx, error_message(std::move(reply->message)));
  } else if (auto* forward = std::get_if<Inbound::Forward>(&decision.value)) {
    // A remote that takes no frame for as long as it may stay silent is as
    // good as gone.
    auto sent = co_await runtime::timeout(send_limit, remote.send_text(std::move(forward->text)));
    // Two failures are folded into one: the outer value is missing when the time ran out, the
    // inner one is false when the send failed. The order matters, as the inner value exists only
    // if the outer one does.
    co_return sent&&* sent ? Step::Continue : Step::Lost;
  }
  co_return Step::Continue;
}

Step outbound(const std::string& text, const LocalView& view, Tx& tx) {
  auto message = protocol::parse_outbound(text);
  if (!message) {
    // An unreadable frame costs just itself. The relay goes on, so a remote that sends a message
    // type this side doesn't know is not cut off.
    log::debug(kTarget, "relay: dropping an unknown or unparseable remote frame: {}", message.error().to_string());
    return Step::Continue;
  }
  if (std::holds_alternative<Out::Ready>(message->value) ||
      std::holds_alternative<Out::ConversationsList>(message->value)) {
    return Step::Continue;  // the browser's list is this machine's merged one
  }
  if (auto* state = std::get_if<Out::State>(&message->value)) {
    // `localize_state` takes its argument by value, so the snapshot behind the shared pointer is
    // copied and not changed in place.
    auto local = std::make_shared<const ui::AppState>(localize_state(*state->state, view));
    // Drops this message's hold on the remote's snapshot before the localized one is published.
    // `messages_from` lies beside that pointer, not behind it, so it can still be read on the next
    // line.
    state->state.reset();
    return tx.publish(ui::StateUpdate{std::move(local), state->messages_from}) ? Step::Continue : Step::Stop;
  }
  return queue(tx, std::move(*message));
}

// Queues the refusal, closes the channel and waits for the writer to send
// it and close the connection.
asio::awaitable<void> refuse(std::string text, std::optional<Tx>& tx, const Local& local) {
  // The error has to be queued before the reset below, since afterwards there is no sender to
  // queue it with. A failed `try_send` is ignored because the connection is being closed anyway.
  if (tx) (void)tx->try_send(error_message(std::move(text)));
  // Must come before the wait: the writer ends once the channel is closed, and a sender still held
  // here would keep it open.
  tx.reset();
  co_await local.writer_done();
}

}  // namespace

std::string lost_text(std::string_view name) {
  return fmt::format("Lost the connection to remote profile '{}'. Reconnecting…", name);
}

std::string attach_frame(const LocalView& view, const AttachAsk& ask) {
  nlohmann::ordered_json frame{{"type", "attach"}, {"profile", view.profile}, {"relayed", true}};
  if (ask.convo) frame["convo"] = *ask.convo;
  // A pinned agent wins over the one asked for. With "main" pinned and "other" asked for, the
  // frame carries "main"; with neither, the key is left out altogether.
  if (view.agent) {
    frame["agent"] = *view.agent;
  } else if (ask.agent) {
    frame["agent"] = *ask.agent;
  }
  if (ask.since)
    frame["since"] = {{"n", ask.since->n}, {"timestamp", ask.since->timestamp}, {"epoch", ask.since->epoch}};
  return frame.dump();
}

// Decides without doing anything itself, so it needs no connection. The text is trimmed for
// parsing only; what is forwarded unchanged is the text as it came.
Inbound classify_inbound(std::string_view text, const LocalView& view) {
  const auto trimmed = util::trim_whitespace(text);
  if (trimmed.empty()) return {Inbound::Ignore{}};
  auto parsed = In::parse(trimmed);
  if (!parsed) return {Inbound::Reply{"invalid inbound JSON: " + parsed.error().to_string()}};
  return std::visit(
      [&](auto& m) -> Inbound {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, In::Attach>) {
          return {Inbound::Ignore{}};
        } else if constexpr (std::is_same_v<M, In::RequestConversations>) {
          return {Inbound::List{}};
        } else if constexpr (std::is_same_v<M, In::KillSession>) {
          return {Inbound::Kill{std::move(m.convo), std::move(m.profile)}};
        } else if constexpr (std::is_same_v<M, In::Shutdown>) {
          return {Inbound::Reply{"shutdown isn't available in a remote profile."}};
        } else if constexpr (std::is_same_v<M, In::Select>) {
          // The browser knows the target by `view.name`, so any other profile would mean leaving
          // this remote. This is checked before the agent: a select for another profile gets the
          // advice about the chip, even if its agent is wrong too.
          if (m.profile != view.name) return {Inbound::Reply{"switch profiles from the chip"}};
          if (view.agent && m.agent != *view.agent) {
            return {
                Inbound::Reply{fmt::format("Remote profile '{}' is pinned to agent '{}'.", view.name, *view.agent)}};
          }
          // Swaps the local name for the remote's own. A select for "lab" goes out as a select for
          // "work" when the view maps one to the other, which is why this message is written anew
          // instead of forwarded as text.
          m.profile = view.profile;
          return {Inbound::Forward{protocol::to_json_text(In{std::move(m)})}};
        } else {
          return {Inbound::Forward{std::string(text)}};
        }
      },
      parsed->value);
}

std::string path_segment(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    // The conversion to unsigned comes first because `char` may be signed: a byte such as 0xC3
    // would be negative, and `u >> 4` would no longer be an index from 0 to 15. Here it gives 12
    // and 3, hence "%C3".
    const auto u = static_cast<unsigned char>(c);
    const bool kept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                      u == '.' || u == '_' || u == '~';
    if (kept) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

ui::AppState localize_state(ui::AppState state, const LocalView& view) {
  const std::string prefix = "/r/" + path_segment(view.name);
  const content::ImageMapping under_prefix = [&](std::string_view target) -> std::optional<std::string> {
    // Only targets with a single leading slash are paths on the remote's own server.
    // "//host/x.png" names another host, and relative or full addresses are not rooted there, so
    // returning nothing leaves them as they are.
    if (!target.starts_with('/') || target.starts_with("//")) return std::nullopt;
    return prefix + std::string(target);
  };
  auto& rows = state.chat.messages;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto content = content::rewrite_markdown_images(rows[i].content, under_prefix)) {
      rows.edit(i, [&](ui::ChatMessage& row) { row.content = std::move(*content); });
    }
  }

  // The agents are moved out of the remote's catalog first, because the assignment to
  // `state.catalog` below destroys the entries and makes the `remote` iterator invalid. If the
  // remote doesn't list the profile, this stays empty.
  std::vector<config::AgentInfo> agents;
  const auto remote = std::find_if(state.catalog.begin(), state.catalog.end(),
                                   [&](const config::ProfileInfo& p) { return p.name == view.profile; });
  if (remote != state.catalog.end()) {
    for (auto& agent : remote->agents) {
      if (!view.agent || agent.name == *view.agent) agents.push_back(std::move(agent));
    }
  }
  state.catalog = view.profiles;
  const auto mine = std::find_if(state.catalog.begin(), state.catalog.end(),
                                 [&](const config::ProfileInfo& p) { return p.name == view.name; });
  if (mine != state.catalog.end()) mine->agents = std::move(agents);
  // Only a selection of the relayed profile is renamed. One that names another of the remote's
  // profiles passes through unchanged.
  if (state.selection.profile == view.profile) state.selection.profile = view.name;
  return state;
}

runtime::Awaitable<void> run(Client client, LocalView view, AttachAsk ask, Local local, Times times) {
  const auto ex = co_await asio::this_coro::executor;
  // Dropping it closes the channel once the answer tasks have let go.
  std::optional<Tx> tx(std::move(local.tx));
  auto dialled = co_await dial(client);
  if (!dialled) {
    std::string text = to_string(dialled.error());
    co_await refuse(std::move(text), tx, local);
    co_return;
  }
  std::unique_ptr<WsStream> remote = std::move(*dialled);
  std::string attach = attach_frame(view, ask);
  // No reader task exists yet at this point, so the refusal alone is enough; later failures also
  // have to go through `finish`.
  if (!co_await remote->send_text(std::move(attach))) {
    co_await refuse(lost_text(view.name), tx, local);
    co_return;
  }

  // Both sides are read by tasks of their own into one queue, so waiting
  // for either never cancels a read half-way.
  auto [events_tx, events] = runtime::bounded_channel<Event>(1);
  StrandTask remote_reader(ex, pump_remote(*remote, events_tx));
  std::optional<StrandTask> local_reader;
  // Both readers end before the connection and the source go.
  auto finish = [&]() -> asio::awaitable<void> {
    remote_reader.abort();
    tx.reset();
    co_await local.writer_done();
    if (local_reader) {
      local_reader->abort();
      co_await local_reader->join();
    }
    co_await remote_reader.join();
  };

  auto shaken = co_await runtime::timeout(times.handshake, handshake(events, view));
  // The outer value is missing on a timeout, the inner one holds the text of a refusal. The
  // timeout's text is made from the client's peer, as the handshake has none to give.
  if (!shaken || !*shaken) {
    // Built apart from the co_await: g++ 12 mishandles temporaries of a
    // conditional inside a coroutine's call.
    std::string text;
    if (shaken) {
      text = std::move(*shaken).error();
    } else {
      const Peer peer = client.peer();
      text = to_string(RemoteError{RemoteError::Timeout{peer.name, peer.authority}});
    }
    co_await refuse(std::move(text), tx, local);
    co_await finish();
    co_return;
  }
  for (auto& message : **shaken) (void)tx->try_send(std::move(message));
  // The browser is read only from here on, so its frames wait in the source until the remote is
  // ready. Moving the last sender kept here leaves the queue's senders with the two readers, so it
  // closes when both have ended.
  local_reader.emplace(ex, pump_local(local.next, std::move(events_tx)));

  // With the default times and the last remote frame at 0 s, the probe goes out at 30 s and the
  // remote counts as lost at 75 s. A remote that beats every 20 s moves `heard_at` on each time
  // and is never probed.
  auto heard_at = runtime::real_clock().now();
  bool probed = false;
  Step step = Step::Continue;
  while (step == Step::Continue) {
    const auto idle_until = heard_at + times.idle;
    // The smaller of the two matters when `idle` is shorter than `probe`: the loop then wakes at
    // the idle limit and gives up without a probe.
    const auto wake_at = probed ? idle_until : std::min(idle_until, heard_at + times.probe);
    auto woke =
        co_await runtime::race(events.receive(), runtime::real_clock().sleep_until(wake_at), local.writer_done());
    // The index follows the order of the arguments to `race`: 0 for an event, 1 for the timer, 2
    // for the writer's end.
    if (woke.index() == 1) {
      if (probed || runtime::real_clock().now() >= idle_until) {
        step = Step::Lost;
        break;
      }
      probed = true;
      // A probe that was taken does not count as hearing from the remote: `heard_at` stays, so the
      // idle limit still runs from the last frame received.
      auto sent = co_await runtime::timeout(times.idle, remote->send_text(std::string(kProbe)));
      if (!sent || !*sent) step = Step::Lost;
      continue;
    }
    if (woke.index() == 2) {
      step = Step::Stop;
      break;
    }
    auto& event = std::get<0>(woke);
    if (!event) break;  // both readers gone, which the remote one never is before its end
    if (event->remote) {
      // Any frame from the remote proves it alive, including binary ones and those `outbound`
      // drops, so the clock is set before the frame is looked at.
      heard_at = runtime::real_clock().now();
      probed = false;
      if (!event->frame) {
        step = Step::Lost;
      } else if (!event->frame->binary) {
        step = outbound(event->frame->data, view, *tx);
      }
    } else if (!event->frame) {
      step = Step::Stop;
    } else if (!event->frame->binary) {
      step = co_await inbound(event->frame->data, view, local, *tx, *remote, times.idle);
    }
  }

  // The close is attempted only when the remote is still thought to be there, and its time limit
  // keeps an unresponsive one from holding up the ending.
  if (step == Step::Lost) {
    (void)tx->try_send(error_message(lost_text(view.name)));
  } else {
    (void)co_await runtime::timeout(times.close, remote->close());
  }
  co_await finish();
}

}  // namespace corvane::remote::relay
