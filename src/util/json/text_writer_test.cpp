#include "util/json/text_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "util/utf8.h"

namespace corvane::util::json {
namespace {

// A string literal the plain way, one byte at a time, after the lossy
// decoding: what every writer must give.
std::string reference_quote(std::string_view raw) {
  std::string out = "\"";
  for (const char ch : decode_lossy(raw)) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Texts of every length up to a few hundred bytes (and a few long ones),
// drawn from pieces that hit each path: plain runs longer and shorter than
// a vector step, escapes, well-formed sequences of each length, and each
// kind of malformed one, cut short at the text's end too.
std::vector<std::string> texts() {
  static constexpr std::array<std::string_view, 22> kPieces{"a",
                                                            "plain text run of ascii ",
                                                            "\"",
                                                            "\\",
                                                            "\n",
                                                            "\x01",
                                                            "\x1f",
                                                            "\x7f",
                                                            "\xC3\xA9",
                                                            "\xE2\x80\x94",
                                                            "\xF0\x9F\x98\x80",
                                                            "\xE6\xBC\xA2",
                                                            "\xFF",
                                                            "\x80",
                                                            "\xE2\x82",
                                                            "\xC0\xAF",
                                                            "\xED\xA0\x80",
                                                            "\xF4\x90\x80\x80",
                                                            "\xF0\x9F\x98",
                                                            "\xE0\x80\xAF",
                                                            "\xF5\x80",
                                                            "0123456789abcdef"};
  std::uint64_t state = 7;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  std::vector<std::string> out{""};
  for (std::size_t i = 0; i < 600; ++i) {
    std::string text;
    const std::size_t pieces = i < 590 ? i % 40 : 1500;
    for (std::size_t k = 0; k < pieces; ++k) text += kPieces[next() % kPieces.size()];
    out.push_back(std::move(text));
  }
  return out;
}

TEST(UtilJsonOut, EveryWriterEscapesAndRepairsAsThePlainWay) {
  for (const std::string& text : texts()) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::string want = reference_quote(text);
    EXPECT_EQ(quote(text), want);

    Out counter = Out::counter(Layout::Compact);
    counter.string(text);
    EXPECT_EQ(counter.size(), want.size());

    std::string exact(want.size(), '\0');
    Out fits(exact.data(), exact.size(), Layout::Compact);
    fits.string(text);
    EXPECT_FALSE(fits.overflowed());
    EXPECT_EQ(exact, want);

    std::string small(want.size() - 1, '\0');
    Out short_of_room(small.data(), small.size(), Layout::Compact);
    short_of_room.string(text);
    EXPECT_TRUE(short_of_room.overflowed());
    EXPECT_EQ(short_of_room.size(), want.size());
  }
}

// Every byte pair after a lead byte, and the edges of each lead's second
// byte range with a third and fourth byte at theirs: the well-formed
// sequences are kept, each maximal malformed part becomes one U+FFFD.
TEST(UtilJsonOut, NonAsciiBytesAreCheckedAsTheUtf8Rules) {
  const std::array<unsigned char, 10> edges{0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
  std::vector<std::string> cases;
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int second = 0; second <= 0xFF; ++second) {
      cases.push_back({'x', static_cast<char>(lead), static_cast<char>(second), 'y'});
    }
    for (const unsigned char second : edges) {
      for (const unsigned char third : edges) {
        for (const unsigned char fourth : edges) {
          cases.push_back({static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                           static_cast<char>(fourth)});
        }
        cases.push_back({static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)});
      }
    }
  }
  std::size_t wrong = 0;
  for (const std::string& text : cases) {
    if (quote(text) != reference_quote(text) && ++wrong <= 5) ADD_FAILURE() << ::testing::PrintToString(text);
  }
  EXPECT_EQ(wrong, 0u);
}

// Every byte value at every place of a text of up to two blocks and one
// byte, in a whole block and in the padded last bytes: a string and a key
// (which takes a shortcut when it has nothing to escape) both come out as
// the plain way writes them.
TEST(UtilJsonOut, EachByteAtEachPlaceOfAShortTextIsWrittenAsThePlainWay) {
  std::size_t wrong = 0;
  for (std::size_t size = 1; size <= 33; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (int b = 0; b <= 0xFF; ++b) {
        std::string text(size, 'k');
        text[at] = static_cast<char>(b);
        const std::string want = reference_quote(text);
        std::string member;
        Out out(member, Layout::Compact);
        out.begin_object();
        out.key("n");
        out.null();
        out.key(text);
        out.null();
        out.end_object();
        if ((quote(text) != want || member != "{\"n\":null," + want + ":null}") && ++wrong <= 5) {
          ADD_FAILURE() << ::testing::PrintToString(text);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// A sink lends its windows one after another: many values written through
// Pieces, in both layouts, give the bytes of one string, wherever the
// block boundaries fall.
TEST(UtilJsonOut, PiecesHoldTheSameTextAsOneString) {
  const std::vector<std::string> all = texts();
  for (const Layout layout : {Layout::Compact, Layout::Pretty}) {
    const auto write = [&](Out& out) {
      out.begin_object();
      out.key("items");
      out.begin_array();
      for (std::size_t i = 0; i < 4 * all.size(); ++i) {
        out.begin_object();
        out.key("n");
        out.number(static_cast<std::uint64_t>(i));
        out.key(i % 7 == 0 ? std::string_view("a \"quoted\" key") : std::string_view("text"));
        out.string(all[i % all.size()]);
        out.key("nested");
        out.begin_array();
        out.begin_array();
        out.end_array();
        out.boolean(i % 2 == 0);
        out.end_array();
        out.end_object();
      }
      out.end_array();
      out.end_object();
    };
    std::string whole;
    Out into_string(whole, layout);
    write(into_string);

    Pieces pieces;
    Out into_pieces(pieces, layout);
    write(into_pieces);
    EXPECT_EQ(into_pieces.size(), whole.size());
    into_pieces.flush();
    ASSERT_GT(pieces.size(), 4 * Pieces::kBlockSize);
    EXPECT_EQ(pieces.size(), whole.size());
    EXPECT_EQ(pieces.joined(), whole);
  }
}

TEST(UtilJsonOut, ATextLongerThanABlockRunsOnAcrossBlocks) {
  const std::string text(3 * Pieces::kBlockSize, 'z');
  Pieces pieces;
  Out out(pieces, Layout::Compact);
  out.string(text);
  out.flush();
  EXPECT_EQ(pieces.joined(), "\"" + text + "\"");
}

}  // namespace
}  // namespace corvane::util::json
