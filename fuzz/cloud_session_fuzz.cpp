// What a device session does with its peer's bytes once the handshake is
// over: `FrameReceiver::open` of the sealed data frames, the stream table
// (`Mux::feed`) and the rebuilding of records sent in pieces
// (`FragmentAssembler::feed`). The first byte picks the case; the rest is
// a script of steps that a small model of each object follows, so that
// besides not crashing:
//   0  frames: only the frames sealed by the session's sender open, each
//      once and in order, to the message sealed in it; a receiver that
//      failed stays failed with its first error;
//   1  streams: events come only for streams that are open, each ends
//      once, no side holds more than its limit, an id never opens twice,
//      and a message the table refuses changes nothing;
//   2  records: a record comes out only whole (its announced total, the
//      pieces in order, valid UTF-8), and the shared budget always holds
//      exactly what is being rebuilt or not yet read, and goes back to zero.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cloud/protocol/ce.h"
#include "cloud/protocol/fragments.h"
#include "cloud/protocol/frames.h"
#include "edits.h"

namespace {

using namespace corvane::cloud;
using namespace corvane::cloud::stream;
using corvane::fuzz::check;

// Reads the script's bytes; past the end every read is 0.
class Script {
 public:
  explicit Script(std::span<const std::uint8_t> in) : in_(in) {}
  [[nodiscard]] bool done() const { return at_ >= in_.size(); }
  std::uint8_t byte() { return at_ < in_.size() ? in_[at_++] : 0; }
  std::vector<std::uint8_t> bytes(std::size_t n) {
    n = std::min(n, in_.size() - std::min(at_, in_.size()));
    std::vector<std::uint8_t> out(in_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  in_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return out;
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
};

// ---- 0: frames ----

constexpr std::size_t kGenuine = 4;

struct FrameFixture {
  FrameKey key;
  SessionId session{};
  std::vector<Inner> inners;
  std::vector<pipe::Data> frames;  // frame i carries inners[i]
  FrameFixture() {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 11 + 3);
    session.fill(9);
    inners = {
        {1, msg::Open{op::Attach{}}}, {1, msg::Text{"hello"}}, {0x80000001, msg::Data{{1, 2, 3}}}, {1, msg::End{}}};
    FrameSender sender(key, session);
    for (const auto& inner : inners) frames.push_back(sender.seal(encode_inner(inner)).value());
  }
};

const FrameFixture& frame_fixture() {
  static const FrameFixture f;
  return f;
}

// Each step: an op byte, low two bits the kind, the rest the frame.
//   0  a genuine frame            1  a genuine frame, its encoding edited
//   2  made-up sealed bytes       3  a genuine frame of another session
void frames(Script& s) {
  const FrameFixture& f = frame_fixture();
  FrameReceiver receiver(f.key, f.session);
  std::uint64_t next = 0;
  std::optional<Error> failed;
  while (!s.done()) {
    const std::uint8_t op = s.byte();
    const std::size_t i = (op >> 2) % kGenuine;
    std::optional<pipe::Data> frame;
    switch (op & 3) {
      case 0: frame = f.frames[i]; break;
      case 1: {
        auto bytes = encode_pipe(f.frames[i]);
        const std::size_t low = s.byte();
        const std::size_t at = (low | std::size_t{s.byte()} << 8) % bytes.size();
        bytes[at] ^= static_cast<std::uint8_t>(s.byte() | 1);
        auto parsed = parse_pipe(bytes);
        if (parsed && std::holds_alternative<pipe::Data>(*parsed)) frame = std::get<pipe::Data>(*parsed);
        break;
      }
      case 2: frame = pipe::Data{f.session, s.byte(), s.bytes(s.byte())}; break;
      case 3:
        frame = f.frames[i];
        frame->session_id[0] ^= 1;
        break;
    }
    if (!frame) continue;
    const bool other = frame->session_id != f.session;
    const auto r = receiver.open(*frame);
    if (failed) {
      check(!r && r.error() == *failed, "a failed receiver opened a frame or changed its error");
      continue;
    }
    if (other) {
      check(r && std::holds_alternative<OtherSession>(*r), "a frame of another session was not passed over");
      continue;
    }
    if (!r) {
      failed = r.error();
      continue;
    }
    check(!std::holds_alternative<OtherSession>(*r), "a frame of this session taken for another's");
    check(next < kGenuine && *frame == f.frames[next], "a frame the sender did not seal opened");
    check(std::get<Inner>(*r) == f.inners[next], "a frame opened to another message");
    ++next;
  }
}

// ---- 1: streams ----

// The id of a step: bit 7 of the byte is the side, the rest the number.
std::uint32_t stream_id(std::uint8_t b) {
  const std::uint32_t n = b & 0x7f;
  return b & 0x80 ? 0x80000000u | n : n;  // number 0 on side 0 is the forbidden id 0
}

StreamMsg stream_msg(Script& s) {
  const std::uint8_t kind = s.byte();
  switch (kind % 10) {
    case 0: return msg::Open{kind & 0x10 ? Op{op::Attach{}} : Op{op::List{}}};
    case 1: return msg::Text{"x"};
    case 2: return msg::Data{std::vector<std::uint8_t>(kind & 0x10 ? kMaxChunk + 1 : 2)};
    case 3: return msg::Head{200, "text/plain", std::nullopt};
    case 4: return msg::End{};
    case 5: return msg::Reset{kind};
    case 6: return msg::FragStart{kind};
    case 7: return msg::FragEnd{};
    default: return msg::Credit{kind};
  }
}

void streams(Script& s) {
  Mux mux;
  std::set<std::uint32_t> open;
  std::array<std::uint32_t, 2> last{};
  std::array<std::size_t, 2> per_side{};
  // An Open is sent as a run of 1 to 16 rising ids, so that the limit is reached.
  while (!s.done()) {
    const std::uint8_t id_byte = s.byte();
    const StreamMsg m = stream_msg(s);
    const std::size_t run = std::holds_alternative<msg::Open>(m) ? 1 + (id_byte & 15) : 1;
    for (std::size_t k = 0; k < run; ++k) {
      const std::uint32_t id = stream_id(static_cast<std::uint8_t>(id_byte + k));
      const std::size_t side = id >> 31;
      const std::size_t before = mux.open_count();
      const auto r = mux.feed({id, m});
      if (!r) {
        check(mux.open_count() == before, "a refused message changed the table");
        continue;
      }
      if (std::holds_alternative<msg::Open>(m)) {
        check(id != 0 && id > last[side], "an id opened twice, or below its side's last");
        if (*r) {
          check(std::holds_alternative<event::Refused>(**r) && per_side[side] >= kMaxOpenStreams,
                "an open refused with room left, or with another event");
          continue;
        }
        check(per_side[side] < kMaxOpenStreams, "a side went over its limit");
        open.insert(id);
        last[side] = id;
        ++per_side[side];
      } else if (*r) {
        check(!std::holds_alternative<event::Refused>(**r), "a refusal for a message that is not an open");
        check(open.erase(id) == 1, "an event for a stream that is not open");
        --per_side[side];
      } else {
        check(open.contains(id) || (id != 0 && id <= last[side]), "a message on a stream never opened accepted");
      }
      check(mux.open_count() == open.size(), "the table holds other streams than the open ones");
    }
  }
}

// ---- 2: records ----

constexpr std::uint64_t kBudget = 3000;

struct Model {
  bool active = false;
  std::uint64_t expected = 0;
  std::vector<std::uint8_t> buffer;
};

// Each step: an op byte, bit 0 the assembler, the rest the message:
//   0  FragStart (the total in the next two bytes)   1  Data (a length byte, then the bytes)
//   2  FragEnd                                       3  Text
void records(Script& s) {
  ReassemblyBudget budget(kBudget);
  {
    std::array<FragmentAssembler, 2> assemblers{FragmentAssembler(budget), FragmentAssembler(budget)};
    std::array<Model, 2> models;
    std::array<ReassemblyBudget::Hold, 2> held;  // records their owners have not read yet
    while (!s.done()) {
      const std::uint8_t op = s.byte();
      const std::size_t which = op & 1;
      Model& model = models[which];
      StreamMsg m;
      switch ((op >> 1) % 4) {
        case 0: {
          const std::uint32_t low = s.byte();
          m = msg::FragStart{low | std::uint32_t{s.byte()} << 8};
          break;
        }
        case 1: m = msg::Data{s.bytes(s.byte())}; break;
        case 2: m = msg::FragEnd{}; break;
        default: m = msg::Text{"x"}; break;
      }
      if (std::holds_alternative<msg::FragStart>(m)) held[which] = {};
      auto r = assemblers[which].feed(m);
      if (const auto* start = std::get_if<msg::FragStart>(&m); start && r) {
        check(!model.active, "a second start accepted");
        model = {true, start->total, {}};
      } else if (const auto* data = std::get_if<msg::Data>(&m); data && r) {
        check(model.active && model.buffer.size() + data->bytes.size() <= model.expected, "a piece too many accepted");
        model.buffer.insert(model.buffer.end(), data->bytes.begin(), data->bytes.end());
      } else if (r && *r) {
        check(model.active && model.buffer.size() == model.expected, "a record not whole came out");
        check((*r)->text == std::string(model.buffer.begin(), model.buffer.end()),
              "a record came out other than its pieces");
        check(ce::valid_utf8(model.buffer), "a record not UTF-8 came out");
        check((*r)->hold.bytes() == model.expected, "a record holds other than its bytes");
        // Read by its owner at once, or kept unread until the next record starts.
        ReassemblyBudget::Hold taken = std::move((*r)->hold);
        if (op & 0x80) held[which] = std::move(taken);
        model = {};
      } else {
        check(!r, "a message accepted that builds nothing");
        model = {};
      }
      check(assemblers[which].active() == model.active, "an assembler's state is not its record's");
      std::uint64_t reserved = 0;
      for (const auto& mo : models) reserved += mo.active ? mo.expected : 0;
      for (const auto& h : held) reserved += h.bytes();
      check(budget.used() == reserved, "the budget holds other than what is reserved");
      check(budget.used() <= kBudget, "the budget went over its limit");
    }
  }
  check(budget.used() == 0, "dropped assemblers left bytes reserved");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Script s({data + 1, size - 1});
  switch (data[0] % 3) {
    case 0: frames(s); break;
    case 1: streams(s); break;
    case 2: records(s); break;
  }
  return 0;
}
