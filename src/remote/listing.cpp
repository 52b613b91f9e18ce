/*
 * Lists and stops conversations across machines by sending the same two operations over either of
 * two transports. list_remote and kill_remote look at the kind of client: a direct one goes over
 * HTTP through `call`, any other through a cloud stream whose reply is gathered in memory, and
 * both bodies end in the same two readers. merged_listing starts one task per machine and joins
 * them in the order they were started, where a failure only marks that machine offline.
 * answer_kill picks the machine, turns a failure into text, and builds its listing after the
 * attempt so that the rows reflect it.
 */
#include "remote/listing.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <map>

#include <fmt/format.h>

#include "net/http_client.h"
#include "net/pinned_ca.h"
#include "remote/cloud_adapters.h"
#include "remote/op_reply.h"
#include "remote/proxy.h"
#include "runtime/blocking.h"
#include "runtime/task.h"
#include "runtime/timeout.h"
#include "util/hex.h"
#include "util/json/field_table.h"

namespace corvane::remote {

namespace replies {
struct Items {
  std::vector<protocol::ConversationSummaryWire> items;
};
// A text in `error` is a refusal carried by a successful answer, which is why it travels apart
// from RemoteError.
struct KillReply {
  std::optional<std::string> error;
};
}  // namespace replies

}  // namespace corvane::remote

namespace corvane::util::json {
template <>
struct Codec<remote::replies::Items> : Described<remote::replies::Items> {};
template <>
struct Codec<remote::replies::KillReply> : Described<remote::replies::KillReply> {};
template <>
inline constexpr auto kFields<remote::replies::Items> = fields("struct Items",
                                                               field("items", &remote::replies::Items::items));
template <>
inline constexpr auto kFields<remote::replies::KillReply> =
    fields("struct KillReply", optional_field("error", &remote::replies::KillReply::error));
// These instantiations come after the field tables because a specialization must be declared
// before the first use that would instantiate it.
template struct Described<remote::replies::Items>;
template struct Described<remote::replies::KillReply>;
}  // namespace corvane::util::json

namespace corvane::remote {

namespace {

using Rows = std::vector<protocol::ConversationSummaryWire>;
using namespace std::chrono_literals;

// Each machine of a listing gets this long, its client included.
constexpr auto kMachineTime = 2s;
// A list of 100 rows is a few tens of KiB; anything far past that is no list.
constexpr std::size_t kReplyCap = 8u << 20;

// Starts out offline and without rows, so an early return after a failure already holds the right
// answer.
struct MachineResult {
  protocol::MachineStatusWire status;
  Rows rows;
};

// Sorting has to come first so that the cut drops the oldest: of 130 rows, the 30 oldest go. A
// machine may send more than it was asked for.
void newest_first_cut(Rows& rows) {
  protocol::sort_newest_first(rows);
  if (rows.size() > kListingRows) rows.resize(kListingRows);
}

// Getting the client and asking for the list sit in one coroutine so that a single timeout covers
// both. The parameters are taken by value because the coroutine's frame must own them across its
// suspensions.
runtime::Awaitable<std::expected<Rows, RemoteError>> list_by_profile(std::shared_ptr<const Directory> directory,
                                                                     std::string local) {
  auto client = co_await directory->client(std::move(local));
  if (!client) co_return std::unexpected(std::move(client).error());
  co_return co_await list_remote(**client);
}

// One origin; `names` maps the remote's profile names to the local remote
// profiles naming them.
runtime::Awaitable<MachineResult> ask_origin(std::shared_ptr<const Directory> directory, std::string origin,
                                             std::map<std::string, std::string> names) {
  MachineResult out{{origin, false, std::nullopt}, {}};
  // `names` is never empty, since merged_listing creates an origin's entry only by adding a name
  // to it. One client is enough, as all these profiles share the origin.
  auto listed = co_await runtime::timeout(kMachineTime, list_by_profile(directory, names.begin()->second));
  // The outer check is the time limit, the inner one the request's own error. Both give the same
  // offline result, and the reason is dropped.
  if (!listed || !*listed) co_return out;
  out.status.online = true;
  for (auto& row : **listed) {
    // A row without a profile cannot be matched to a local one, so it is left out.
    if (!row.profile) continue;
    const auto named = names.find(*row.profile);
    if (named == names.end()) continue;
    // With a local profile "lab" that names the remote's "work", a row of "work" becomes one of
    // "lab", while a row of an unnamed "home" was skipped above.
    row.profile = named->second;
    row.machine = origin;
    out.rows.push_back(std::move(row));
  }
  // Cutting after the filter keeps dropped rows from using up places.
  newest_first_cut(out.rows);
  co_return out;
}

// Everything is taken by value, because the task runs on after the loop iteration that started it
// has ended.
runtime::Awaitable<MachineResult> ask_device(Client client, std::string slug, std::string stable_id) {
  MachineResult out{{slug, false, stable_id}, {}};
  auto listed = co_await runtime::timeout(kMachineTime, list_remote(client));
  if (!listed || !*listed) co_return out;
  out.status.online = true;
  for (auto& row : **listed) {
    if (!row.profile) continue;
    // "work" on the device "desk" becomes "work@desk", the form answer_kill recognises by its "@"
    // when the row's profile comes back to it.
    row.profile = *row.profile + "@" + slug;
    // The same id stands in the status entry, so a row can be matched to its machine even if the
    // slug changes.
    row.machine = stable_id;
    out.rows.push_back(std::move(row));
  }
  newest_first_cut(out.rows);
  co_return out;
}

RemoteError unexpected_reply(const DirectClient& direct, std::string what, const util::json::Error& error) {
  return direct.peer().down(fmt::format("unexpected reply to {}: {}", what, error.to_string()));
}

// The body of a 2xx answer, the error of any other.
runtime::Awaitable<std::expected<std::string, RemoteError>> call(const DirectClient& direct, net::Request request) {
  // Set before sending, so the limit applies while the body is being received.
  request.max_body(kReplyCap);
  auto answer = co_await direct.http().send(std::move(request));
  if (!answer) co_return std::unexpected(direct.peer().classify_http(answer.error()));
  // A 401 gets its own error kind, so that a rejected token can be told from a machine that is
  // down.
  if (answer->status == 401) co_return std::unexpected(RemoteError{RemoteError::Auth{direct.peer().name}});
  if (answer->status < 200 || answer->status > 299) {
    co_return std::unexpected(direct.peer().down("the remote answered " + net::status_line(answer->status)));
  }
  co_return std::move(answer->body);
}

// The status is carried along unjudged; cloud_call decides which one counts as success.
struct WholeReply {
  std::uint16_t status = 0;
  std::string body;
};

// A whole operation reply gathered in memory; the body stays within its
// declared length, or within the cap of a reply without one.
runtime::Awaitable<std::expected<WholeReply, RemoteError>> cloud_op_reply(cloud::CloudStream& stream,
                                                                          std::string label) {
  // The head must be taken off the stream before the loop, which accepts only Data, End and Reset.
  auto head = co_await cloud_head(stream, label);
  if (!head) co_return std::unexpected(std::move(head).error());
  WholeReply out{head->status, {}};
  const std::uint64_t cap = head->length.value_or(kReplyCap);
  cloud::stream::CreditCounter credit;
  for (;;) {
    // The limit holds for each message, not for the whole reply. The result has two layers: the
    // outer one fails when nothing came in time, the inner one when the stream is over.
    auto got = co_await stream.next_timed(kReplyReceiveLimit);
    if (!got) co_return std::unexpected(cloud_down(label, "the device stalled while sending the reply"));
    if (!*got) co_return std::unexpected(cloud_down(label, "the cloud op stream ended before its End"));
    cloud::stream::StreamMsg& m = **got;
    if (auto* data = std::get_if<cloud::stream::msg::Data>(&m)) {
      // Checked before appending, so the body never grows past the cap. With a declared length of
      // 10 and 8 bytes held, a message of 4 is refused.
      if (out.body.size() + data->bytes.size() > cap) {
        co_return std::unexpected(cloud_down(
            label, head->length ? "the reply body exceeds its declared length" : "the reply body is too large"));
      }
      out.body.append(data->bytes.begin(), data->bytes.end());
      // The counter says when credit is due for the bytes received, so a Data message need not be
      // followed by a reply.
      const auto owed = credit.take(data->bytes.size());
      if (owed) {
        cloud::stream::StreamMsg m = *owed;
        auto sent = co_await stream.send_timed(std::move(m), kReplySendLimit);
        if (!sent) co_return std::unexpected(cloud_down(label, "stalled returning credit"));
      }
    } else if (std::holds_alternative<cloud::stream::msg::End>(m)) {
      // Only a body that is too short can be caught here, as one that is too long was refused when
      // its bytes arrived.
      if (head->length && out.body.size() != *head->length) {
        co_return std::unexpected(cloud_down(label, "the reply body is shorter than its declared length"));
      }
      co_return out;
    } else if (auto* reset = std::get_if<cloud::stream::msg::Reset>(&m)) {
      co_return std::unexpected(reset_error(reset->code, label));
    } else {
      // Any other message has no place after the head and ends the reply as a fault.
      co_return std::unexpected(cloud_down(label, "protocol fault in a cloud op body"));
    }
  }
}

// The body of the device's 200 answer to `op`, the error of any other.
runtime::Awaitable<std::expected<std::string, RemoteError>> cloud_call(const Client& client, cloud::stream::Op op) {
  // std::get throws for a direct client, so callers must have ruled that kind out first, as
  // list_remote and kill_remote do.
  const auto& device = std::get<CloudClient>(client.value);
  const std::string label = client.cloud_label();
  auto stream = co_await device.cloud->open(device.device, std::move(op));
  if (!stream) co_return std::unexpected(from_cloud(stream.error(), label));
  auto reply = co_await cloud_op_reply(**stream, label);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  // Only 200 counts as success here, whereas the HTTP path accepts every 2xx status.
  if (reply->status != 200) {
    co_return std::unexpected(cloud_down(label, fmt::format("the device answered {}", reply->status)));
  }
  co_return std::move(reply->body);
}

// The operation carries no row limit, unlike the HTTP request, so the cut to the listing's size is
// left to ask_device.
runtime::Awaitable<std::expected<Rows, RemoteError>> cloud_list(const Client& client) {
  auto body = co_await cloud_call(client, cloud::stream::op::List{});
  if (!body) co_return std::unexpected(std::move(body).error());
  auto rows = read_items(*body);
  if (!rows) {
    co_return std::unexpected(cloud_down(client.cloud_label(), "unexpected list reply: " + rows.error().to_string()));
  }
  co_return std::move(*rows);
}

runtime::Awaitable<std::expected<std::optional<std::string>, RemoteError>> cloud_kill(const Client& client,
                                                                                      const util::Uuid& convo) {
  // The id travels as raw bytes here; the HTTP path writes it as text into the target.
  auto body = co_await cloud_call(client, cloud::stream::op::Kill{convo.bytes()});
  if (!body) co_return std::unexpected(std::move(body).error());
  auto reply = read_kill_reply(*body);
  if (!reply) {
    co_return std::unexpected(cloud_down(client.cloud_label(), "unexpected kill reply: " + reply.error().to_string()));
  }
  co_return std::move(*reply);
}

// The remote's refusal, or the text of the failure to reach it.
runtime::Awaitable<std::optional<std::string>> kill_on(Client client, util::Uuid convo) {
  // Merges both layers of the result into one optional text: none means the remote reported no
  // refusal, and a failure to reach it reads like a refusal.
  auto killed = co_await kill_remote(client, convo);
  if (!killed) co_return to_string(killed.error());
  co_return std::move(*killed);
}

}  // namespace

util::json::Result<Rows> read_items(std::string_view text) {
  auto read = util::json::read_text(text, &util::json::read<replies::Items>);
  if (!read) return std::unexpected(std::move(read).error());
  return std::move(read->items);
}

// The outer error means that the reply could not be read. A successful read may still hold a
// refusal's text.
util::json::Result<std::optional<std::string>> read_kill_reply(std::string_view text) {
  auto read = util::json::read_text(text, &util::json::read<replies::KillReply>);
  if (!read) return std::unexpected(std::move(read).error());
  return std::move(read->error);
}

runtime::Awaitable<std::expected<Rows, RemoteError>> list_remote(const Client& client) {
  const auto* direct = std::get_if<DirectClient>(&client.value);
  // `client` is a reference and must stay alive until the awaited call ends; here it is the
  // caller's object in either branch.
  if (!direct) co_return co_await cloud_list(client);
  auto body = co_await call(*direct, direct->request("GET", fmt::format("api/conversations?limit={}", kListingRows)));
  if (!body) co_return std::unexpected(std::move(body).error());
  auto rows = read_items(*body);
  if (!rows) co_return std::unexpected(unexpected_reply(*direct, "GET /api/conversations", rows.error()));
  co_return std::move(*rows);
}

runtime::Awaitable<std::expected<std::optional<std::string>, RemoteError>> kill_remote(const Client& client,
                                                                                       const util::Uuid& convo) {
  const auto* direct = std::get_if<DirectClient>(&client.value);
  if (!direct) co_return co_await cloud_kill(client, convo);
  // Written without a leading slash for the request; the error text below adds one.
  const std::string target = fmt::format("api/conversations/{}/kill", convo.to_string());
  auto body = co_await call(*direct, direct->request("POST", target).with_body(""));
  if (!body) co_return std::unexpected(std::move(body).error());
  auto reply = read_kill_reply(*body);
  if (!reply) co_return std::unexpected(unexpected_reply(*direct, "POST /" + target, reply.error()));
  co_return std::move(*reply);
}

runtime::Awaitable<Listing> merged_listing(std::shared_ptr<const Directory> directory,
                                           std::shared_ptr<const LocalConversations> local) {
  Listing out;
  // Lambdas given to co_await capture by reference only: g++ 12 destroys
  // such a temporary twice, and a captured shared_ptr with it.
  out.items = co_await runtime::spawn_blocking([&] { return local->rows(); });
  // Cuts without sorting, so it relies on the local side delivering its rows newest first.
  if (out.items.size() > kListingRows) out.items.resize(kListingRows);
  auto remotes = co_await runtime::spawn_blocking([&] { return directory->remotes(); });
  // Returning here leaves `machines` empty, and the rows are already in order.
  if (!remotes) co_return out;

  // origin -> remote profile name -> local profile name; a later profile
  // naming the same remote profile wins.
  std::map<std::string, std::map<std::string, std::string>> origins;
  // Profiles are grouped so that an origin is asked once. If "lab" and "near" both name "work" at
  // one origin, there is one call and its rows are tagged with whichever came later in the list.
  for (auto& r : *remotes) origins[r.origin][r.profile] = r.name;

  const auto ex = co_await boost::asio::this_coro::executor;
  std::vector<runtime::JoinHandle<MachineResult>> calls;
  std::vector<protocol::MachineStatusWire> asked;  // what each call stands for should it not end
  // No structured bindings here: g++ 12 mishandles them in coroutines.
  for (auto& origin : origins) {
    // `asked` and `calls` grow together, so the same index means the same machine in both; the
    // join loop depends on that.
    asked.push_back({origin.first, false, std::nullopt});
    // The names can be moved out because the map is not read again, while the key is const and is
    // copied.
    calls.push_back(runtime::spawn(ex, ask_origin(directory, origin.first, std::move(origin.second))));
  }
  // A copy: g++ 12 mishandles references declared in a coroutine's conditions.
  const std::shared_ptr<const CloudAccess> access = directory->cloud();
  if (access) {
    // The state is copied into a local because `active` points into it and is used across the
    // whole loop.
    const cloud::CloudState state = access->state();
    const auto* active = std::get_if<cloud::CloudState::Active>(&state.value);
    if (active != nullptr) {
      // Slugs are computed over all devices, this one included, so that their indices match the
      // list and shared names are told apart as a whole.
      const auto slugs = cloud::device_slugs(active->devices);
      const auto own = access->own_id();
      for (std::size_t i = 0; i < active->devices.size(); ++i) {
        const auto& device = active->devices[i];
        // If the own id is not known, no device is skipped.
        if (own && device.id == *own) continue;
        const std::string stable_id = "cloud://" + util::hex(device.id);
        asked.push_back({slugs[i], false, stable_id});
        // Asked for its profile list as a whole: the device answers every profile's rows.
        Client client{CloudClient{device.id, access, ""}};
        calls.push_back(runtime::spawn(ex, ask_device(std::move(client), slugs[i], stable_id)));
      }
    }
  }
  // All calls are already running, so the waits overlap: six silent machines cost about 2 s in
  // total, not 12.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto done = co_await calls[i].join();
    // The task ended without a result, so the offline entry set aside for it takes its place and
    // the order is kept.
    if (!done) {
      out.machines.push_back(asked[i]);
      continue;
    }
    out.machines.push_back(std::move(done->status));
    for (auto& row : done->rows) out.items.push_back(std::move(row));
  }
  // There is no second cut: with 100 local rows and two full machines, the listing holds 300.
  protocol::sort_newest_first(out.items);
  co_return out;
}

runtime::Awaitable<std::optional<KillAnswer>> answer_kill(std::shared_ptr<const Directory> directory,
                                                          std::shared_ptr<const LocalConversations> local,
                                                          std::string convo, std::optional<std::string> profile) {
  // Parsed before anything else, so a malformed id stops nothing and asks no machine.
  auto id = util::Uuid::parse(convo);
  if (!id) co_return std::nullopt;
  std::optional<std::string> error;
  // Means that the request was meant for a remote, not that it succeeded. It is set before the
  // attempt, so a failure there never falls back to stopping a local conversation.
  bool killed_remotely = false;
  if (profile && profile->find('@') != std::string::npos) {
    killed_remotely = true;
    auto client = co_await directory->resolve(RemoteName::parse(*profile));
    if (client) {
      error = co_await kill_on(std::move(*client), *id);
    } else {
      error = to_string(client.error());
    }
  } else if (profile) {
    // If the configuration cannot be read, or names no such remote profile, the flag stays false
    // and the local side gets the request.
    auto remotes = co_await runtime::spawn_blocking([&] { return directory->remotes(); });
    if (remotes) {
      for (const auto& r : *remotes) {
        if (r.name != *profile) continue;
        killed_remotely = true;
        auto client = co_await directory->client(r.name);
        if (client) {
          error = co_await kill_on(**client, *id);
        } else {
          error = to_string(client.error());
        }
        break;
      }
    }
  }
  // Reached for a request without a profile as well as for one naming a local profile.
  if (!killed_remotely) {
    error = co_await runtime::spawn_blocking([&] { return local->kill(*id); });
  }
  KillAnswer answer;
  // Must follow the attempt, or the listing would show the conversation as it was before. It is
  // built after a failure too, so the caller gets rows along with the error.
  answer.listing = co_await merged_listing(directory, local);
  answer.error = std::move(error);
  co_return answer;
}

}  // namespace corvane::remote
