// The test relay's own working, without any networking: accounts with their
// trust chain and mailboxes, sign-in codes and tokens, the sockets of each
// account, and the faults a test turns on through the "/_test/" routes.
//
// Everything runs on the server's one thread (connection.h), so nothing
// here is locked. State lives in memory only and ends with the process.
//
// Accounts: the sign-in page signs in the account named by its query
// parameter "account", else the one last set with POST /_test/login (at
// first "user"). The control routes, all JSON:
//   GET  /_test/state     {"ca_downloads", "accounts": {name: {"head",
//                         "verified", "members", "sockets", "mailboxes",
//                         "fetches"}}}
//   POST /_test/faults    the whole fault set (Faults below; {} clears it):
//                         {"upgrade_status": 403, "stray": "text"|"ping"|
//                         "chain_head", "stray_at": "start"|"fetch"|"hello"|
//                         "live_fetch", "stall_at": ..., "drop_pipes",
//                         "duplicate_letters", "conflict_once",
//                         "endless_pages", "welcome_pending", "hold_fetch",
//                         "flood":
//                         {"count", "bytes"}, "answers": {path: {"status",
//                         "body", "silent"}}}
//   POST /_test/login     {"account": name} or {"error": "access_denied"}
//   POST /_test/chain     {"account", "entries": [hex]} | {"account", "keep": n}
//                         | {"account", "tamper": seq}: what is stored and
//                         served, unchecked (a fork, a rollback, a bad entry)
//   POST /_test/announce  {"account", "seq"}: a ChainHead to its sockets
//   POST /_test/replay    {"account"}: every letter its devices hold or
//                         acknowledged delivered again to those online
//   POST /_test/release   {"account"}: the fetches held ("hold_fetch")
//                         answered now, late
//   POST /_test/forget    {"account"}: its chain, mailboxes and sockets gone,
//                         as after a restart without storage (tokens stay)
//
// Relay error codes sent in FromRelay::Error:
//   1  malformed, non-binary or out-of-order envelope (the socket is closed)
//   2  the token is no longer valid, after a sign-out (closed)
//   3  hello refused: bad signature, unknown member, revoked device (closed)
//   4  entry or letter refused: does not verify, not signed by the sender,
//      the stored chain is broken, the mailbox is full (stays open)
//   5  conflict: an append not on the head, a genesis on an account that has
//      one (stays open); or a newer socket of the same device took over
//      (the older socket gets it and is closed)
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/protocol/chain.h"
#include "cloud/protocol/envelope.h"

namespace corvane::test_relay {

namespace error_code {
inline constexpr std::uint16_t kMalformed = 1;
inline constexpr std::uint16_t kTokenGone = 2;
inline constexpr std::uint16_t kHelloRefused = 3;
inline constexpr std::uint16_t kRefused = 4;
inline constexpr std::uint16_t kConflict = 5;
}  // namespace error_code

// A page of FromRelay::Entries; a shorter one is the last.
inline constexpr std::size_t kPageSize = 256;

// One relay WebSocket as the relay sees it. The server writes what is
// queued in order, one frame at a time; after close() nothing more is sent.
class Socket {
 public:
  virtual ~Socket() = default;
  virtual void send_binary(std::vector<std::uint8_t> bytes) = 0;
  virtual void send_text(std::string text) = 0;
  virtual void send_ping() = 0;
  // Sends a close frame once what is queued has gone out.
  virtual void close() = 0;
};

struct HttpRequest {
  std::string method;
  std::string target;         // path and query
  std::string authorization;  // the header's value, empty when absent
  std::string body;
};

struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string location;  // for redirects
  bool silent = false;   // never answered: the connection is held until the client leaves
};

// The answer to a "/ws" upgrade: 101 with the account, or the status that
// refuses it.
struct Admission {
  int status = 101;
  std::string account;
  std::string token;
};

// Where on a socket a stray message is sent, or the relay falls silent:
// before the Challenge, before the first Entries page, before the Welcome,
// or instead of the answer to a fetch after the Welcome.
enum class Point { Start, Fetch, Hello, LiveFetch };
enum class Stray { Text, Ping, ChainHead };

// A canned HTTP answer for one path.
struct Canned {
  int status = 200;
  std::string body;
  bool silent = false;
};

// Faults, as the last POST /_test/faults set them (all off by default).
struct Faults {
  std::optional<int> upgrade_status;  // every "/ws" upgrade answered with it
  std::optional<Stray> stray;         // sent once per socket at stray_at
  Point stray_at = Point::Start;
  std::optional<Point> stall_at;   // from there on the socket gets nothing
  bool drop_pipes = false;         // neither forwarded nor answered Unreachable
  bool duplicate_letters = false;  // every delivery sent twice
  bool conflict_once = false;      // the next append or genesis gets error 5, unstored
  bool endless_pages = false;      // every fetch answered with a full page, padded with the last entry
  bool welcome_pending = false;    // every Welcome calls the device pending, a member too
  bool hold_fetch = false;         // a fetch after the Welcome waits for POST /_test/release
  // Sent ahead of the answer to every fetch after the Welcome: `count`
  // pipes of `bytes` bytes each, from a device nobody knows.
  struct Flood {
    std::size_t count = 0, bytes = 0;
  };
  std::optional<Flood> flood;
  std::map<std::string, Canned> answers;  // by path, before the real routes
};

// The token of an "Authorization: Bearer {token}" value.
[[nodiscard]] std::optional<std::string> bearer_token(std::string_view authorization);

class Relay {
 public:
  struct Options {
    std::string origin;  // as devices know it; trailing "/" removed
    std::string ca_pem;  // served as "/corvane-ca.crt"; empty: 404
  };
  explicit Relay(Options options);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  [[nodiscard]] HttpAnswer http(const HttpRequest& request);
  // `authorization`: the header's value.
  [[nodiscard]] Admission admit(std::string_view authorization) const;

  void opened(const std::shared_ptr<Socket>& socket, const Admission& admission);
  void received(const Socket& socket, bool binary, std::span<const std::uint8_t> bytes);
  void closed(const Socket& socket);

 private:
  struct Letter {
    cloud::Id32 from{};
    cloud::Id16 id{};
    cloud::Blob sealed;
  };
  struct Account {
    std::vector<cloud::Blob> entries;                  // in sequence order
    std::optional<cloud::chain::VerifiedChain> chain;  // none when empty or broken
    std::map<cloud::DeviceId, const Socket*> live;     // sockets past their Welcome
    std::map<cloud::DeviceId, std::deque<Letter>> mailboxes;
    std::map<cloud::DeviceId, std::deque<Letter>> acknowledged;  // the newest, for /_test/replay
    std::uint64_t fetches = 0;                                   // FetchChain requests of its sockets
  };
  enum class Phase { Hello, Live, Stalled, Closing };
  struct Conn {
    std::shared_ptr<Socket> socket;
    std::string account;
    std::string token;
    cloud::Id32 nonce{};
    cloud::DeviceId device{};
    Phase phase = Phase::Hello;
    bool fetched = false;
    std::optional<std::uint64_t> held_fetch;  // its `from`, while held
  };
  struct Code {
    std::string challenge;
    std::string account;
    std::chrono::steady_clock::time_point expires;
  };

  // The envelope steps; each may end the socket.
  void on_fetch(Conn& c, std::uint64_t from);
  void on_hello(Conn& c, const cloud::DeviceId& id, const cloud::DeviceCard& card, bool not_member,
                std::span<const std::uint8_t> signature);
  void on_genesis(Conn& c, const cloud::Blob& entry);
  void on_append(Conn& c, const cloud::Blob& entry);
  void on_pipe(Conn& c, const cloud::to_relay::Pipe& pipe);
  void on_letter(Conn& c, const cloud::to_relay::Letter& letter);
  void on_ack(Conn& c, const cloud::Id16& id);

  void send(Conn& c, const cloud::FromRelay& message);
  void send_stray(Conn& c, Point at);
  bool stalls(Conn& c, Point at);
  // Sends the error; closing ones end the socket.
  void fail(Conn& c, std::uint16_t code, bool close);
  void deliver(Conn& to, const Letter& letter);
  void announce(const std::string& account, std::uint64_t seq);
  void replay(const std::string& account);
  void release(const std::string& account);
  void answer_fetch(Conn& c, std::uint64_t from);
  void forget(const std::string& account);
  void store(Account& a, std::vector<cloud::Blob> entries);
  Conn* live_conn(const Account& a, const cloud::DeviceId& id);
  [[nodiscard]] std::optional<std::uint64_t> head_seq(const Account& a) const;

  HttpAnswer login(std::string_view query);
  HttpAnswer token(std::string_view body);
  HttpAnswer logout(std::string_view authorization);
  HttpAnswer control(std::string_view path, const HttpRequest& request);
  HttpAnswer state_json() const;

  Options options_;
  std::map<std::string, Account> accounts_;
  std::map<const Socket*, Conn> conns_;
  std::map<std::string, Code> codes_;          // sign-in codes, each used once
  std::map<std::string, std::string> tokens_;  // token to account
  Faults faults_;
  std::string login_account_ = "user";      // who the sign-in page signs in
  std::optional<std::string> login_error_;  // or the error it sends back
  std::uint64_t ca_downloads_ = 0;
};

}  // namespace corvane::test_relay
