// One attach stream between two devices in one process (session tables
// wired back to back, each driven by its own loop as in the actor): 256 KiB
// records written by one owner and read by the other, through forwarders,
// the attach queue, credit, sealing, pipe encoding and reassembly. Beside
// it the bare sealing and opening of the same records: the difference is
// what the session and stream machinery costs.
#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "cloud/protocol/test_devices.h"
#include "cloud/sessions/sessions.h"
#include "runtime/race.h"
#include "runtime/task.h"

namespace {

using namespace corvane;
using namespace corvane::cloud;
namespace msg = stream::msg;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kRecord = 262144;
constexpr int kRecords = 32;

struct Packet {
  DeviceId from{};
  Bytes bytes;
};

// Takes the network's place on one device's side: what its sessions send lands in the other
// device's inbox. peer is null until the benchmark links the two, which must happen before
// anything is sent. The chain is borrowed and must outlive this object.
class Wire final : public SessionHost {
 public:
  Wire(DeviceId self, const chain::VerifiedChain& chain) : self_(self), chain_(chain) {}
  // With two devices there is one possible destination, so it is ignored; the packet carries the
  // sender's id because on_pipe takes it.
  runtime::Awaitable<void> send_pipe(const DeviceId&, Bytes bytes) override {
    (void)peer->send(Packet{self_, std::move(bytes)});
    co_return;
  }
  [[nodiscard]] const chain::VerifiedChain* chain() const override { return &chain_; }
  // Both sides start with the same complete chain, so there is nothing to fetch, adopt or
  // announce.
  runtime::Awaitable<std::optional<std::vector<Bytes>>> fetch_entries(std::uint64_t) override {
    co_return std::nullopt;
  }
  void adopt_chain(std::vector<Bytes>, chain::VerifiedChain) override {}
  void published() override {}
  runtime::UnboundedSender<Packet>* peer = nullptr;

 private:
  DeviceId self_;
  const chain::VerifiedChain& chain_;
};

// One end of the stream. The accept callback captures this, so the object must stay where it was
// built. The callback writes accepted, which is declared before sessions and so still exists while
// sessions is destroyed.
struct Device {
  Device(const cloud::testing::Device& d, const chain::VerifiedChain& chain, runtime::Clock& clock)
      : id(d), host(d.id, chain), inbox(runtime::unbounded_channel<Packet>()),
        sessions(d.id, d.keys.private_key, clock, nullptr,
                 [this](const DeviceId&, const stream::Op&, std::shared_ptr<CloudStream> s) { accepted = s; }) {}
  const cloud::testing::Device& id;
  Wire host;
  std::pair<runtime::UnboundedSender<Packet>, runtime::Receiver<Packet>> inbox;
  std::shared_ptr<CloudStream> accepted;
  Sessions sessions;
};

boost::asio::awaitable<void> drive(Device& d) {
  for (;;) {
    // Waits for a packet or an event of the sessions' own, whichever comes first, and handles it
    // to the end before waiting again, so this loop does not handle two at once.
    auto got = co_await runtime::race(d.inbox.second.receive(), d.sessions.next_event());
    if (got.index() == 0) {
      auto packet = std::get<0>(std::move(got));
      if (!packet) co_return;
      co_await d.sessions.on_pipe(d.host, packet->from, packet->bytes);
    } else {
      co_await d.sessions.on_event(d.host, std::get<1>(std::move(got)));
    }
  }
}

boost::asio::awaitable<void> open(Device& a, Device& b, std::shared_ptr<CloudStream>& out) {
  auto [tx, rx] = runtime::oneshot_channel<std::expected<std::shared_ptr<CloudStream>, CloudError>>();
  stream::Op op = stream::op::Attach{};
  // Starts the opening; the outcome arrives on rx while the two drive loops carry the packets. out
  // is set on success alone, and the benchmark waits for it to become non-null.
  co_await a.sessions.start_open(a.host, b.id.id, std::move(op), std::move(tx));
  auto got = co_await rx.receive();
  if (got && *got) out = **got;
}

boost::asio::awaitable<void> write_all(CloudStream& s, const std::string& record) {
  for (int i = 0; i < kRecords; ++i) {
    stream::StreamMsg m = msg::Text{record};
    (void)co_await s.send(std::move(m));
  }
}

boost::asio::awaitable<void> read_all(CloudStream& s, std::size_t& bytes, bool& done) {
  for (int i = 0; i < kRecords; ++i) {
    auto m = co_await s.next();
    if (!m) break;
    if (const auto* t = std::get_if<msg::Text>(&*m)) bytes += t->text.size();
  }
  // Set on an early end too, or the caller would keep running the context; the lost records then
  // show in the byte count.
  done = true;
}

chain::VerifiedChain make_chain(const cloud::testing::Device& a, const cloud::testing::Device& b) {
  // Built in two passes: the approval of b is made against the verified chain that holds a's
  // genesis entry, then both entries are verified together from the start.
  std::vector<Bytes> entries{cloud::testing::genesis_of(a)};
  auto c = chain::extend(nullptr, entries, std::nullopt).value();
  entries.push_back(cloud::testing::approval(c, a, b));
  return chain::extend(nullptr, entries, std::nullopt).value();
}

void OneStreamBetweenTwoDevices(benchmark::State& state) {
  const auto one = cloud::testing::device(1, "one");
  const auto two = cloud::testing::device(2, "two");
  const auto chain = make_chain(one, two);
  auto& clock = runtime::real_clock();
  boost::asio::io_context ctx;
  Device a(one, chain, clock);
  Device b(two, chain, clock);
  a.host.peer = &b.inbox.first;
  b.host.peer = &a.inbox.first;
  (void)runtime::spawn(ctx.get_executor(), drive(a));
  (void)runtime::spawn(ctx.get_executor(), drive(b));
  std::shared_ptr<CloudStream> out;
  boost::asio::co_spawn(ctx, open(a, b, out), boost::asio::detached);
  while (!out || !b.accepted) ctx.run_one();
  const std::string record(kRecord, 'r');
  std::size_t bytes = 0;
  for (auto _ : state) {
    bool done = false;
    // Writer and reader both make progress inside the run_one loop below, and the iteration ends
    // when the reader is done.
    boost::asio::co_spawn(ctx, write_all(*out, record), boost::asio::detached);
    boost::asio::co_spawn(ctx, read_all(*b.accepted, bytes, done), boost::asio::detached);
    while (!done) ctx.run_one();
  }
  // bytes adds up over all iterations: 3 of them must give 3 * 32 * 262144 = 25165824.
  if (bytes != static_cast<std::size_t>(state.iterations()) * kRecords * kRecord) state.SkipWithError("bytes lost");
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // The loops still wait on their inboxes: the context's end destroys them.
}
BENCHMARK(OneStreamBetweenTwoDevices)->Unit(benchmark::kMillisecond);

void RawSealingOfTheSameRecords(benchmark::State& state) {
  stream::FrameKey key;
  std::fill(key.span().begin(), key.span().end(), 0x42);
  const SessionId session{1, 2, 3};
  // Both ends get the same key and session, so the receiver can open what the sender sealed. One
  // pair serves the whole run, and frames are opened in the order they were sealed.
  stream::FrameSender sender(key, session);
  stream::FrameReceiver receiver(key, session);
  const stream::Inner inner{1, msg::Text{std::string(kRecord, 'r')}};
  for (auto _ : state) {
    // The same 32 records an iteration as in the stream benchmark, so the two times compare
    // directly.
    for (int i = 0; i < kRecords; ++i) {
      auto frame = sender.seal(stream::encode_inner(inner)).value();
      auto opened = receiver.open(frame).value();
      benchmark::DoNotOptimize(&opened);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords *
                          static_cast<std::int64_t>(kRecord));
}
BENCHMARK(RawSealingOfTheSameRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
