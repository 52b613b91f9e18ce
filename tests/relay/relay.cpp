// The relay WebSocket: a socket's start (Challenge, chain pages, hello,
// Welcome), then pipes, letters and chain growth among the sockets of one
// account. The HTTP side is in relay_http.cpp.
#include "relay.h"

#include <algorithm>
#include <utility>

#include "cloud/crypto/rng.h"
#include "cloud/protocol/labels.h"
#include "cloud/protocol/tagged.h"

namespace corvane::test_relay {

namespace fr = cloud::from_relay;
namespace tr = cloud::to_relay;
using cloud::chain::VerifiedChain;

namespace {

// Unacknowledged letters kept for one device.
constexpr std::size_t kMailboxMax = 256;
// Devices of one account that letters may wait for.
constexpr std::size_t kMailboxesMax = 1024;

// Joins several lambdas into one visitor for std::visit. A lambda for the exact type wins over the
// generic one, which takes the rest.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

Relay::Relay(Options options) : options_(std::move(options)) {
  while (options_.origin.ends_with('/')) options_.origin.pop_back();
}

Relay::~Relay() = default;

// The prefix must match exactly, case and space included: "Bearer abc" gives "abc", "bearer abc"
// gives nullopt.
std::optional<std::string> bearer_token(std::string_view authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  if (!authorization.starts_with(kBearer)) return std::nullopt;
  return std::string(authorization.substr(kBearer.size()));
}

// A status forced by a test comes before the token check. serve_http() upgrades on 101 alone and
// answers with any other status as a plain refusal.
Admission Relay::admit(std::string_view authorization) const {
  if (faults_.upgrade_status) return {*faults_.upgrade_status, {}, {}};
  const auto token = bearer_token(authorization);
  const auto it = token ? tokens_.find(*token) : tokens_.end();
  if (it == tokens_.end()) return {401, {}, {}};
  return {101, it->second, *token};
}

void Relay::opened(const std::shared_ptr<Socket>& socket, const Admission& admission) {
  Conn& c = conns_[socket.get()];
  c.socket = socket;
  c.account = admission.account;
  c.token = admission.token;
  accounts_[c.account];
  // A new nonce for each socket: the hello signs it, so a hello recorded on one socket doesn't
  // verify on another.
  cloud::crypto::Os().fill(c.nonce);
  send_stray(c, Point::Start);
  if (stalls(c, Point::Start)) return;
  send(c, fr::Challenge{c.nonce});
}

void Relay::closed(const Socket& socket) {
  const auto it = conns_.find(&socket);
  if (it == conns_.end()) return;
  auto& live = accounts_[it->second.account].live;
  // A newer socket may have taken over the device. The old one's late close must then leave the
  // live entry alone, so it is erased only if it still points to this socket.
  if (auto l = live.find(it->second.device); l != live.end() && l->second == &socket) live.erase(l);
  conns_.erase(it);
}

void Relay::received(const Socket& socket, bool binary, std::span<const std::uint8_t> bytes) {
  const auto it = conns_.find(&socket);
  if (it == conns_.end()) return;
  Conn& c = it->second;
  if (c.phase == Phase::Stalled || c.phase == Phase::Closing) return;
  // The token is looked up again for each message, so removing it ends a running session at the
  // next thing the client sends.
  if (!tokens_.contains(c.token)) return fail(c, error_code::kTokenGone, true);
  if (!binary) return fail(c, error_code::kMalformed, true);
  auto message = cloud::decode_to_relay(bytes);
  if (!message) return fail(c, error_code::kMalformed, true);
  // Handled ahead of the phase check, so the chain can be read both before the hello and after it.
  if (const auto* fetch = std::get_if<tr::FetchChain>(&*message)) return on_fetch(c, fetch->from);
  if (c.phase == Phase::Hello) {
    if (const auto* m = std::get_if<tr::HelloMember>(&*message)) {
      const Account& a = accounts_[c.account];
      // Without a chain the iterator is only a placeholder; the next line tests for the chain
      // first and so never compares it.
      const auto card = a.chain ? a.chain->active.find(m->device_id) : decltype(a.chain->active.end())();
      if (!a.chain || card == a.chain->active.end()) return fail(c, error_code::kHelloRefused, true);
      // The key comes from the card in the chain, not from the message. A new device has no such
      // card and brings its own, which its signature must match.
      return on_hello(c, m->device_id, card->second, false, m->signature);
    }
    if (const auto* m = std::get_if<tr::HelloNew>(&*message)) {
      auto card = cloud::DeviceCard::parse(m->card);
      if (!card) return fail(c, error_code::kHelloRefused, true);
      return on_hello(c, card->device_id(), *card, true, m->signature);
    }
    return fail(c, error_code::kMalformed, true);  // nothing else before the hello
  }
  std::visit(Overloaded{
                 [&](const tr::PostGenesis& m) { on_genesis(c, m.entry); },
                 [&](const tr::AppendEntry& m) { on_append(c, m.entry); }, [&](const tr::Pipe& m) { on_pipe(c, m); },
                 [&](const tr::Letter& m) { on_letter(c, m); }, [&](const tr::AckLetter& m) { on_ack(c, m.letter_id); },
                 [&](const auto&) { fail(c, error_code::kMalformed, true); },  // a second hello
             },
             *message);
}

void Relay::on_fetch(Conn& c, std::uint64_t from) {
  ++accounts_[c.account].fetches;
  // The exchange runs first and marks the fetch in any phase, so the faults of this point can
  // strike only at a socket's first fetch.
  if (!std::exchange(c.fetched, true) && c.phase == Phase::Hello) {
    send_stray(c, Point::Fetch);
    if (stalls(c, Point::Fetch)) return;
  }
  if (c.phase == Phase::Live) {
    if (faults_.flood) {
      const cloud::DeviceId nobody{0xee, 0xee};
      for (std::size_t i = 0; i < faults_.flood->count; ++i) {
        send(c, fr::Pipe{nobody, cloud::Blob(faults_.flood->bytes, 0x5a)});
      }
    }
    send_stray(c, Point::LiveFetch);
    if (stalls(c, Point::LiveFetch)) return;
    if (faults_.hold_fetch) {
      // One request is held per socket: a later fetch replaces it, and release() answers the last
      // one.
      c.held_fetch = from;
      return;
    }
  }
  answer_fetch(c, from);
}

// A start at or past the end gives an empty page: with 5 entries, from = 5 sends none.
void Relay::answer_fetch(Conn& c, std::uint64_t from) {
  const auto& entries = accounts_[c.account].entries;
  fr::Entries page;
  for (std::uint64_t i = from; i < entries.size() && page.entries.size() < kPageSize; ++i) {
    page.entries.push_back(entries[i]);
  }
  if (faults_.endless_pages) {
    // Repeats the last entry until the page is full, so a reader that waits for a short page never
    // gets one.
    const cloud::Blob filler = entries.empty() ? cloud::Blob{0} : entries.back();
    page.entries.resize(kPageSize, filler);
  }
  send(c, page);
}

void Relay::on_hello(Conn& c, const cloud::DeviceId& id, const cloud::DeviceCard& card, bool not_member,
                     std::span<const std::uint8_t> signature) {
  const Account& a = accounts_[c.account];
  // Looked up by device id for both kinds of hello, so a revoked device can't come back by
  // presenting itself as new.
  if (a.chain && a.chain->revoked.contains(id)) return fail(c, error_code::kHelloRefused, true);
  auto key = card.public_key();
  // The signed bytes tie the hello to this origin, this socket's nonce, the device and the kind of
  // hello; a signature made for another combination fails.
  const auto tbs = cloud::hello_tbs(options_.origin, c.nonce, id, not_member);
  if (!key || !cloud::verify_tagged(*key, cloud::labels::kRelayHello, tbs, signature)) {
    return fail(c, error_code::kHelloRefused, true);
  }
  c.device = id;
  send_stray(c, Point::Hello);
  if (stalls(c, Point::Hello)) return;
  Account& account = accounts_[c.account];
  // The newest socket wins: an older one may be a connection that died
  // without our noticing, and must not lock its device out.
  if (Conn* old = live_conn(account, id)) fail(*old, error_code::kConflict, true);
  account.live[id] = c.socket.get();
  c.phase = Phase::Live;
  // Membership is read from the chain, not from the kind of hello: an active device that says it
  // is new is still welcomed as a member.
  const bool member = account.chain && account.chain->active.contains(id) && !faults_.welcome_pending;
  send(c, fr::Welcome{head_seq(account), !member});
  // Letters stay in the mailbox until acknowledged, so a device gets the unacknowledged ones again
  // at each hello.
  for (const Letter& letter : account.mailboxes[id]) deliver(c, letter);
}

void Relay::on_genesis(Conn& c, const cloud::Blob& entry) {
  Account& a = accounts_[c.account];
  // The exchange comes first in the condition, so the fault is used up by this attempt even if the
  // account has entries.
  if (std::exchange(faults_.conflict_once, false) || !a.entries.empty()) {
    return fail(c, error_code::kConflict, false);
  }
  const std::vector<cloud::Blob> one{entry};
  auto chain = cloud::chain::extend(nullptr, one, std::nullopt);
  // The genesis must make its own sender an active device; otherwise nothing is stored.
  if (!chain || !chain->active.contains(c.device)) {
    return fail(c, error_code::kRefused, false);
  }
  a.entries.push_back(entry);
  a.chain = std::move(*chain);
  announce(c.account, 0);
}

void Relay::on_append(Conn& c, const cloud::Blob& entry) {
  Account& a = accounts_[c.account];
  if (std::exchange(faults_.conflict_once, false) || a.entries.empty()) {
    return fail(c, error_code::kConflict, false);
  }
  auto parsed = cloud::chain::ChainEntry::parse(entry);
  // The signer must be the device on this socket, so one device can't hand in an entry signed by
  // another.
  if (!a.chain || !parsed || parsed->signer != c.device) return fail(c, error_code::kRefused, false);
  const std::vector<cloud::Blob> one{entry};
  auto chain = cloud::chain::extend(&*a.chain, one, std::nullopt);
  if (!chain) {
    // A wrong sequence number or previous hash means the entry was built on another head, so it is
    // a conflict, as when two devices append at once. Any other failure is a refusal.
    const bool off_head = chain.error() == cloud::Error::SequenceGap || chain.error() == cloud::Error::BadPrevHash;
    return fail(c, off_head ? error_code::kConflict : error_code::kRefused, false);
  }
  // Entries and verified chain change together, only after the check: head_seq() counts the
  // entries while membership is read from the chain.
  a.entries.push_back(entry);
  a.chain = std::move(*chain);
  announce(c.account, a.chain->head.seq);
}

// Pipes are not stored: they reach a live device now or the sender hears Unreachable. With
// drop_pipes they vanish without that answer.
void Relay::on_pipe(Conn& c, const tr::Pipe& pipe) {
  if (faults_.drop_pipes) return;
  if (Conn* to = live_conn(accounts_[c.account], pipe.to)) return send(*to, fr::Pipe{c.device, pipe.message});
  send(c, fr::Unreachable{pipe.to});
}

void Relay::on_letter(Conn& c, const tr::Letter& letter) {
  Account& a = accounts_[c.account];
  auto& box = a.mailboxes[letter.to];
  // Only waiting letters are compared, and by id alone; a letter sent again after its
  // acknowledgement is accepted as new.
  if (std::ranges::any_of(box, [&](const Letter& l) { return l.id == letter.letter_id; })) return;  // kept already
  // The lookup above has already created a box for a new recipient, hence ">" for the count: with
  // 1024 boxes a new one makes 1025 and is refused. The empty box is then removed, so refused
  // letters don't use up places.
  if (box.size() >= kMailboxMax || a.mailboxes.size() > kMailboxesMax) {
    if (box.empty()) a.mailboxes.erase(letter.to);
    return fail(c, error_code::kRefused, false);
  }
  // Stored before delivery, so a letter survives if the recipient's socket dies on the way.
  box.push_back(Letter{c.device, letter.letter_id, letter.sealed});
  if (Conn* to = live_conn(a, letter.to)) deliver(*to, box.back());
}

// A device can acknowledge only letters in its own mailbox; an unknown id is ignored. The letter
// moves to a list from which replay() can send it again, and the 257th pushes out the oldest.
void Relay::on_ack(Conn& c, const cloud::Id16& id) {
  Account& a = accounts_[c.account];
  auto& box = a.mailboxes[c.device];
  const auto it = std::ranges::find_if(box, [&](const Letter& l) { return l.id == id; });
  if (it == box.end()) return;
  auto& kept = a.acknowledged[c.device];
  kept.push_back(std::move(*it));
  if (kept.size() > kMailboxMax) kept.pop_front();
  box.erase(it);
}

void Relay::send(Conn& c, const cloud::FromRelay& message) { c.socket->send_binary(cloud::encode_from_relay(message)); }

void Relay::send_stray(Conn& c, Point at) {
  if (!faults_.stray || faults_.stray_at != at) return;
  switch (*faults_.stray) {
    case Stray::Text: return c.socket->send_text("stray");
    case Stray::Ping: return c.socket->send_ping();
    case Stray::ChainHead: return send(c, fr::ChainHead{head_seq(accounts_[c.account]).value_or(0)});
  }
}

// The socket stays open, but received() ignores all it sends from then on. Callers must return at
// once when this is true.
bool Relay::stalls(Conn& c, Point at) {
  if (faults_.stall_at != at) return false;
  c.phase = Phase::Stalled;
  return true;
}

// The error is queued before the close, and the socket sends its queue first, so the client learns
// the code. Without close the session goes on as before.
void Relay::fail(Conn& c, std::uint16_t code, bool close) {
  send(c, fr::Error{code});
  if (!close) return;
  c.phase = Phase::Closing;
  c.socket->close();
}

void Relay::deliver(Conn& to, const Letter& letter) {
  const fr::Letter message{letter.from, letter.id, letter.sealed};
  send(to, message);
  if (faults_.duplicate_letters) send(to, message);
}

// The sender is among the receivers, and for it this ChainHead is the only sign that its entry was
// accepted.
void Relay::announce(const std::string& account, std::uint64_t seq) {
  for (const auto& [id, socket] : accounts_[account].live) {
    if (auto it = conns_.find(socket); it != conns_.end()) send(it->second, fr::ChainHead{seq});
  }
}

// Sends acknowledged letters first, then waiting ones, to live devices only. The boxes stay as
// they are, so it can be repeated.
void Relay::replay(const std::string& account) {
  Account& a = accounts_[account];
  for (const auto* boxes : {&a.acknowledged, &a.mailboxes}) {
    for (const auto& [id, letters] : *boxes) {
      if (Conn* to = live_conn(a, id)) {
        for (const Letter& letter : letters) deliver(*to, letter);
      }
    }
  }
}

void Relay::release(const std::string& account) {
  for (auto& [socket, c] : conns_) {
    if (c.account != account || !c.held_fetch || c.phase != Phase::Live) continue;
    // The exchange clears the held request, so a second release doesn't answer it again.
    answer_fetch(c, *std::exchange(c.held_fetch, std::nullopt));
  }
}

void Relay::forget(const std::string& account) {
  Account& a = accounts_[account];
  // This empties the live map before the sockets close; their later closed() calls find nothing
  // left to erase there.
  a = Account{};
  for (auto& [socket, c] : conns_) {
    if (c.account != account || c.phase == Phase::Closing) continue;
    c.phase = Phase::Closing;
    // Closes without an error message, unlike fail(). The connection's entry goes later, in
    // closed(), so the map doesn't change under this loop.
    c.socket->close();
  }
}

void Relay::store(Account& a, std::vector<cloud::Blob> entries) {
  a.entries = std::move(entries);
  a.chain.reset();
  if (a.entries.empty()) return;
  // Entries that don't verify are kept and served all the same. The account then has no chain, so
  // member hellos and appends are refused.
  if (auto chain = cloud::chain::extend(nullptr, a.entries, std::nullopt)) a.chain = std::move(*chain);
}

Relay::Conn* Relay::live_conn(const Account& a, const cloud::DeviceId& id) {
  const auto l = a.live.find(id);
  if (l == a.live.end()) return nullptr;
  const auto it = conns_.find(l->second);
  return it == conns_.end() ? nullptr : &it->second;
}

// The genesis has sequence 0, so 3 entries give 2. Counting entries also works for a stored list
// that didn't verify.
std::optional<std::uint64_t> Relay::head_seq(const Account& a) const {
  if (a.entries.empty()) return std::nullopt;
  return a.entries.size() - 1;
}

}  // namespace corvane::test_relay
