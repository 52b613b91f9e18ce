// Large stored records made up from a seed, for the golden tests of the
// writers and for the save benchmarks: the same seed gives the same record
// in every build. The texts mix plain ASCII runs with what the writer must
// escape or repair (quotes, backslashes, control characters, non-ASCII,
// invalid UTF-8), and the numbers include costs that are not finite.
// Header only, for tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "storage/conversation.h"
#include "storage/conversation_index.h"

namespace corvane::test {

// Hard texts draw from every kind of piece; typical ones leave out invalid
// UTF-8 and control characters other than line feeds and tabs, as chat
// texts mostly are.
enum class Texts { Hard, Typical };

// splitmix64: small, and the same everywhere.
class Seeded {
 public:
  explicit Seeded(std::uint64_t seed, Texts texts = Texts::Hard) : state_(seed), texts_(texts) {}
  std::uint64_t next() {
    // The state moves on by a fixed step and the mixing below works on a copy, so a result depends
    // only on the seed and on how many draws came before it. Unsigned arithmetic wraps, so
    // overflow here is well defined.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Takes one draw, even for n of 1, where the answer can only be 0. n must not be zero, as the
  // remainder would then be undefined.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

  std::string text(std::size_t pieces) {
    // Pieces are picked by position, so inserting or reordering entries changes the generated
    // texts and also shifts what kTypicalPieces points at. The piece "cut" ends inside a
    // three-byte UTF-8 sequence, so the bad sequence runs up against whatever piece follows, or
    // against the end of the text.
    static constexpr std::array<std::string_view, 24> kPieces{"the quick brown fox ",
                                                              "jumps over the lazy dog; ",
                                                              "fn main() { println!(\"hi\"); }\n",
                                                              "C:\\path\\to\\file ",
                                                              "tab\there ",
                                                              "\x01\x1f\x7f",
                                                              "caf\xC3\xA9 ",
                                                              "\xE2\x80\x94 ",
                                                              "\xF0\x9F\x98\x80 ",
                                                              "\xE6\xBC\xA2\xE5\xAD\x97 ",
                                                              "bad \xFF byte ",
                                                              "cut \xE2\x82",
                                                              " overlong \xC0\xAF ",
                                                              "surrogate \xED\xA0\x80 ",
                                                              "\r\n",
                                                              "{\"json\": [1, 2.5, null]} ",
                                                              "0123456789abcdef0123456789abcdef",
                                                              "    indented line\n",
                                                              "</script>",
                                                              "\"",
                                                              "\\",
                                                              "\b\f",
                                                              "     ",
                                                              "end."};
    // Positions in kPieces, not pieces themselves. Position 14, the CR LF pair, is left out
    // because a carriage return is a control character other than a line feed or tab.
    static constexpr std::array<std::size_t, 11> kTypicalPieces{0, 1, 2, 3, 4, 6, 7, 8, 9, 15, 17};
    // Typical texts take the first pieces only.
    static constexpr std::size_t kTypical = 11;
    std::string out;
    for (std::size_t i = 0; i < pieces; ++i) {
      // Either kind of text costs one draw a piece, but the same draw picks differently: 27 gives
      // 27 % 24 = 3, the path with backslashes, for Hard, and 27 % 11 = 5, which leads to piece 6,
      // the accented word, for Typical.
      out += texts_ == Texts::Hard ? kPieces[below(kPieces.size())] : kPieces[kTypicalPieces[below(kTypical)]];
    }
    return out;
  }
  util::Uuid uuid() {
    util::Uuid::Bytes bytes{};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(next());
    // Sets the version and variant bits of a random (version 4) UUID and keeps the other bits as
    // drawn: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return util::Uuid(bytes);
  }
  util::Timestamp at() {
    // As fractions of a second these need no digits, one, six and nine, so a formatter that trims
    // or pads zeros meets different lengths.
    static constexpr std::array<std::uint32_t, 4> kNanos{0, 500'000'000, 1'000, 123'456'789};
    return util::Timestamp(1'700'000'000 + static_cast<std::int64_t>(below(100'000'000)), kNanos[below(4)]);
  }
  double cost() {
    // The sum 0.1 + 0.2 is not the double 0.3 and needs 17 significant digits to survive a round
    // trip, and -0.0 differs from 0.0 only in its sign. NaN and infinity have no JSON number form.
    // A NaN is also unequal to itself, so comparing two copies of a record by its costs can fail.
    static constexpr std::array<double, 9> kCosts{0.0,
                                                  0.1 + 0.2,
                                                  1e-7,
                                                  1e300,
                                                  12345.678,
                                                  -0.0,
                                                  1e16,
                                                  std::numeric_limits<double>::quiet_NaN(),
                                                  std::numeric_limits<double>::infinity()};
    return kCosts[below(kCosts.size())];
  }
  storage::MessageSource source() {
    // Draws 2 and 3 both fall to the default, so about half of the sources are human, the kind the
    // message writer leaves out. The branches use different numbers of draws, so the choice made
    // here also shifts the values that come after it.
    switch (below(4)) {
      case 0: return storage::MessageSource::background({static_cast<std::uint32_t>(below(1000)), 7});
      case 1: return storage::MessageSource::sub_agent(text(1));
      default: return storage::MessageSource::human();
    }
  }
  std::vector<storage::ThinkingBlock> thinking() {
    std::vector<storage::ThinkingBlock> out;
    // The count is drawn once, on entry to the loop, and gives zero to two blocks. An empty list
    // is a case of its own, since the writer then omits the key.
    for (std::size_t i = below(3); i > 0; --i) {
      if (below(3) == 0) {
        out.push_back(storage::ThinkingBlock::redacted(text(2)));
      } else {
        // Drawn in its own statement because C++ does not fix the order in which function
        // arguments are evaluated; two text calls in one argument list could swap their draws.
        std::string said = text(4);
        out.push_back(storage::ThinkingBlock::thinking(std::move(said), text(1)));
      }
    }
    return out;
  }

 private:
  std::uint64_t state_;
  Texts texts_;
};

// A conversation of `count` messages of every kind; `pieces` sets how long
// their texts are (about 25 bytes a piece).
inline storage::Conversation conversation(std::size_t count, Texts texts = Texts::Hard, std::size_t pieces = 8,
                                          std::uint64_t seed = 1) {
  using storage::Attachment;
  using storage::AttachmentKind;
  using storage::Message;
  // One generator feeds the whole record, so adding, removing or moving a draw changes the fields
  // filled after it, and with them the sizes and digests the golden tests expect.
  Seeded r(seed, texts);
  storage::Conversation c;
  c.id = r.uuid();
  // Keeps the low 53 bits, at most 9007199254740991, so the number stays exact even where JSON
  // numbers are held as doubles.
  c.history_epoch = r.next() & ((std::uint64_t{1} << 53) - 1);
  c.name = r.text(2);
  if (r.below(2) == 0) c.title = r.text(3);
  c.title_provisional = r.below(2) == 0;
  c.created_at = r.at();
  c.updated_at = r.at();
  c.provider_name = "anthropic";
  c.model = r.text(1);
  c.cwd = "/home/u/" + r.text(1);
  for (std::size_t i = 0; i < count; ++i) {
    // This flag, response_id and call_id are drawn for each message before its kind is looked at,
    // though a Summary uses none of them.
    const bool compacted = r.below(5) == 0;
    const std::optional<std::uint64_t> response_id =
        r.below(2) == 0 ? std::optional<std::uint64_t>(r.below(100)) : std::nullopt;
    std::optional<std::string> call_id;
    // Gives three cases: no id about a third of the time, an empty id about a sixth, and otherwise
    // a name such as "call_7" for i = 7. An empty id is still present, so it is written, unlike a
    // missing one.
    if (r.below(3) != 0) call_id = r.below(4) == 0 ? std::string() : "call_" + std::to_string(i);
    // The kinds take turns, so 2000 messages hold 400 of each.
    switch (i % 5) {
      case 0: {
        std::vector<Attachment> attachments;
        if (r.below(4) == 0) {
          attachments.push_back(Attachment{r.uuid(), c.id, r.text(1), "image/png", r.next() % 100'000,
                                           r.below(2) == 0 ? AttachmentKind::Image : AttachmentKind::File});
        }
        // A braced list is evaluated from left to right, which fixes the order of the text, source
        // and time draws; parentheses would not.
        c.messages.push_back(
            Message{Message::User{r.text(pieces), std::move(attachments), compacted, r.source(), r.at()}});
        break;
      }
      case 1:
        c.messages.push_back(
            Message{Message::Assistant{r.text(pieces * 2), compacted, r.source(), r.thinking(), r.at(), response_id}});
        break;
      case 2:
        // The added 1 keeps the arguments at one piece or more, even when pieces is 0 or 1; the
        // default of 8 gives 5.
        c.messages.push_back(Message{Message::ToolCall{"bash", r.text(pieces / 2 + 1), call_id, compacted, r.source(),
                                                       r.thinking(), r.at(), response_id}});
        break;
      case 3:
        c.messages.push_back(Message{
            Message::ToolResult{"bash", r.text(2), r.text(pieces * 3), call_id, compacted, r.source(), r.at()}});
        break;
      default: c.messages.push_back(Message{Message::Summary{r.text(pieces), r.at()}}); break;
    }
  }
  c.metadata.message_count = count;
  c.metadata.total_input_tokens = r.next() % 1'000'000;
  c.metadata.total_cost = r.cost();
  if (r.below(2) == 0) c.metadata.last_orchestrator_input_tokens = r.below(200'000);
  for (const char* lane : {"orchestrator", "reviewer"}) {
    c.metadata.lanes.push_back(storage::LaneMetadata{lane, r.next() % 1000, r.next() % 1000, r.below(50), r.cost()});
  }
  c.todos.next_id = 1;
  for (int i = 0; i < 6; ++i) c.todos.add(r.text(2), r.at());
  // front() needs a list that is not empty, so this has to come after the adds.
  c.todos.tasks.front().status = storage::TodoStatus::Completed;
  if (r.below(2) == 0) c.agent = r.text(1);
  if (r.below(2) == 0) c.profile = r.text(1);
  // The names stand out of alphabetical order, so keeping this order and sorting them would give
  // different bytes.
  c.subagent_models = {{"zeta", "m2"}, {"alpha", r.text(1)}};
  return c;
}

// An index of `count` summaries.
inline storage::ConversationIndex index(std::size_t count, std::uint64_t seed = 2) {
  // No Texts argument is passed, so an index gets the Hard pieces, invalid UTF-8 included.
  Seeded r(seed);
  storage::ConversationIndex index;
  index.fingerprint = std::string(64, 'a');
  for (std::size_t i = 0; i < count; ++i) {
    storage::ConversationSummary s;
    s.id = r.uuid();
    s.name = r.text(2);
    // Copies the name and draws no new text, so a title, where there is one, equals the name.
    if (r.below(2) == 0) s.title = s.name;
    s.created_at = r.at();
    s.updated_at = r.at();
    s.message_count = r.below(500);
    s.provider_name = "openai";
    s.model = r.text(1);
    s.cwd = "/srv/" + r.text(1);
    if (r.below(3) == 0) s.profile = r.text(1);
    index.entries.emplace(s.id, std::move(s));
  }
  return index;
}

}  // namespace corvane::test
