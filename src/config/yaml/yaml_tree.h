// One YAML document as an immutable value tree with marks, built from
// libyaml's events under fixed limits so that a small text cannot make a
// huge tree. Pure functions and values; any thread.
//
// Aliases stand for their anchor's value. The tree shares the anchored node
// instead of copying it, and counts it as a copy: the whole document may
// expand to at most kMaxNodes nodes, its aliases may add at most
// kMaxAliasBytes bytes of scalar text, and it may nest at most kMaxDepth
// collections. A document with more than kMaxTagDirectives %TAG directives
// is refused before it is parsed.
//
// A text that stops being readable (a syntax error, a limit, an unknown
// alias) still yields the tree read so far: the containers left open are
// marked `truncated`, a value that never came is a Cut node, and
// Document::cut says why. Readers consume what is there first and report
// the cut where they meet it, so a problem earlier in the file wins.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::config {

inline constexpr std::size_t kMaxDepth = 128;
inline constexpr std::size_t kMaxNodes = 100'000;
// A few aliases of one large scalar stay under the node cap but would make
// a reader copy gigabytes.
inline constexpr std::size_t kMaxAliasBytes = std::size_t{16} << 20;
// libyaml compares each %TAG directive with every earlier one.
inline constexpr std::size_t kMaxTagDirectives = 256;

// A position in the text; both counted from 1.
struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Mark&, const Mark&) = default;
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
  enum class Kind { Scalar, Sequence, Mapping, Cut };

  Kind kind = Kind::Cut;
  Mark mark;

  // Scalars: the text as written (after YAML unescaping and folding), and
  // whether it was written plain, i.e. unquoted, not a block scalar and not
  // tagged !!str or !. Only plain scalars resolve to null, booleans and
  // numbers; other tags change nothing.
  std::string text;
  bool plain = false;

  // The node's tag as libyaml gives it ("!name" for a local tag, the full
  // URI for a "!!" one), empty when untagged.
  std::string tag;

  std::vector<NodePtr> items;                      // Sequence
  std::vector<std::pair<NodePtr, NodePtr>> pairs;  // Mapping, in file order

  // A collection whose text ended early; see Document::cut.
  bool truncated = false;

  // Nodes below and including this one, aliases expanded; the bytes of
  // scalar text among them (keys too); the number of collections nested in
  // it (0 for a scalar).
  std::size_t size = 1;
  std::size_t bytes = 0;
  std::size_t height = 0;

  [[nodiscard]] bool is_scalar() const { return kind == Kind::Scalar; }
  // An unquoted empty value ("key:" with nothing after it).
  [[nodiscard]] bool is_empty_plain() const { return kind == Kind::Scalar && plain && text.empty(); }
  // The name of a local tag ("!name"), empty when there is none.
  [[nodiscard]] std::string_view local_tag() const {
    return tag.size() > 1 && tag[0] == '!' ? std::string_view(tag).substr(1) : std::string_view();
  }
};

// Why the readable text ended before the document did.
struct Cut {
  std::string message;
  Mark mark;
};

struct Document {
  NodePtr root;                 // null when the text holds no document
  std::optional<Cut> cut;       // set when the text stopped being readable
  bool more_documents = false;  // a second document follows the first
};

// An unquoted empty scalar, as "key:" with nothing after it: reading it
// gives what an absent key with an empty map would.
[[nodiscard]] const Node& empty_plain_node();

// Parses the first document of `text`; only looks far enough past it to
// tell whether another one follows.
[[nodiscard]] Document parse_document(std::string_view text);

}  // namespace corvane::config
