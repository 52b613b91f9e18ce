/*
 * Builds the value tree by pulling libyaml's events one at a time. Scalars and aliases are
 * attached to the innermost open collection at once, a collection only when it ends, so sizes,
 * byte counts and heights flow upwards from finished children. A stack holds the open collections,
 * and a table holds the finished anchored nodes that aliases share. Limits are checked before a
 * node joins the tree, and every failure goes through one routine that closes what is open and
 * ends the parse.
 */
#include "config/yaml/yaml_tree.h"

#include <yaml.h>

#include <optional>
#include <unordered_map>

#include <fmt/format.h>

namespace corvane::config {
namespace {

// libyaml counts lines and columns from 0, Mark from 1.
Mark mark_of(const yaml_mark_t& m) { return {m.line + 1, m.column + 1}; }

// libyaml reports encoding problems by byte offset only.
Mark mark_at_offset(std::string_view text, std::size_t offset) {
  Mark at{1, 1};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // UTF-8 continuation bytes have the form 10xxxxxx and start no character, so columns count
      // characters, not bytes. Offset 3 in "a: " plus a bad byte passes three characters and gives
      // column 4.
      ++at.column;
    }
  }
  return at;
}

// The position leads so that the message always names it, whatever follows.
Cut syntax_error(const yaml_parser_t& parser, std::string_view text) {
  // Running out of memory has no place in the text, so the mark stays at 0, 0.
  if (parser.error == YAML_MEMORY_ERROR) return {"out of memory while reading YAML", {}};
  const Mark at =
      parser.error == YAML_READER_ERROR ? mark_at_offset(text, parser.problem_offset) : mark_of(parser.problem_mark);
  std::string message = fmt::format("YAML syntax error at line {} column {}: {}", at.line, at.column,
                                    parser.problem ? parser.problem : "unreadable text");
  // The context says what was being read when the problem came up. Its own position is added only
  // where it differs from the one already given.
  if (parser.context) {
    const Mark context = mark_of(parser.context_mark);
    if (context == at) message += fmt::format(" ({})", parser.context);
    else message += fmt::format(" ({} at line {} column {})", parser.context, context.line, context.column);
  }
  return {std::move(message), at};
}

// "!!str" arrives expanded to its full URI, while a lone "!" arrives as it is.
bool forces_text(const yaml_char_t* tag) {
  if (!tag) return false;
  const std::string_view t(reinterpret_cast<const char*>(tag));
  return t == "!" || t == "tag:yaml.org,2002:str";
}

// libyaml gives null for a missing anchor. A YAML anchor has at least one character, so the empty
// string can stand for none.
std::string anchor_of(const yaml_char_t* anchor) {
  return anchor ? std::string(reinterpret_cast<const char*>(anchor)) : std::string();
}

std::string tag_of(const yaml_char_t* tag) { return anchor_of(tag); }

// Where the first %TAG directive past kMaxTagDirectives of one document
// stands, among the documents the builder reads. The text search spares
// ordinary files the scan; the scan itself is linear, as only the parser
// compares directives.
std::optional<Mark> excess_tag_directive(std::string_view text) {
  // Counts the spelling wherever it occurs, even in values or comments, and stops one past the
  // cap. Up to 256 occurrences skip the scan; 257 only mean that the tokens must be looked at.
  std::size_t written = 0;
  for (std::size_t at = text.find("%TAG"); at != std::string_view::npos && written <= kMaxTagDirectives;
       at = text.find("%TAG", at + 1)) {
    ++written;
  }
  if (written <= kMaxTagDirectives) return std::nullopt;
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return std::nullopt;  // the parse reports it
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::optional<Mark> found;
  std::size_t in_document = 0;
  std::size_t starts = 0;
  for (bool done = false; !done;) {
    yaml_token_t token;
    if (!yaml_parser_scan(&parser, &token)) break;  // the parse reports the syntax error
    switch (token.type) {
      case YAML_STREAM_END_TOKEN: done = true; break;
      // Directives stand before the "---" of their document, so the count restarts at each one. At
      // the second "---" the directives leading up to it have been counted, and the scan can stop.
      case YAML_DOCUMENT_START_TOKEN:
        in_document = 0;
        done = ++starts == 2;
        break;
      case YAML_TAG_DIRECTIVE_TOKEN:
        if (++in_document > kMaxTagDirectives) {
          found = mark_of(token.start_mark);
          done = true;
        }
        break;
      default: break;
    }
    // The token owns memory and must be released on each round, so the cases above set `done`
    // instead of returning.
    yaml_token_delete(&token);
  }
  yaml_parser_delete(&parser);
  return found;
}

// Single use, as build() moves the document out. The text is only viewed and must stay alive until
// build() returns.
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  // Returns a document on failure too, with the reason in its `cut`. A helper that returns false
  // has already called cut(), so `done` merely stops the loop.
  Document build() {
    // Has to run before the first event is pulled, since the cost it avoids arises inside the
    // parser. Nothing is built yet, so the root becomes a lone Cut node.
    if (const auto at = excess_tag_directive(text_)) {
      cut({fmt::format("the document has more than {} %TAG directives", kMaxTagDirectives), *at});
      return std::move(doc_);
    }
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) {
      cut({"out of memory while reading YAML", {}});
      return std::move(doc_);
    }
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
    bool seen_document = false;
    for (bool done = false; !done;) {
      yaml_event_t event;
      // A failed call yields no event to release, so leaving the loop here is enough. The error
      // text is copied before the parser that owns it is deleted.
      if (!yaml_parser_parse(&parser, &event)) {
        cut(syntax_error(parser, text_));
        break;
      }
      switch (event.type) {
        case YAML_STREAM_END_EVENT: done = true; break;
        case YAML_DOCUMENT_START_EVENT:
          // Only the start of a second document is looked at, never its body.
          if (seen_document) doc_.more_documents = done = true;
          seen_document = true;
          break;
        case YAML_SCALAR_EVENT: {
          auto node = std::make_shared<Node>();
          node->kind = Node::Kind::Scalar;
          node->mark = mark_of(event.start_mark);
          // The length is passed because an escape can put a NUL byte inside a scalar.
          node->text.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
          node->bytes = node->text.size();
          // The style alone is not enough: "!!str 5" is written plain but must stay text.
          node->plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && !forces_text(event.data.scalar.tag);
          node->tag = tag_of(event.data.scalar.tag);
          done = !add_new(std::move(node), anchor_of(event.data.scalar.anchor));
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
          done = !open(Node::Kind::Sequence, mark_of(event.start_mark), anchor_of(event.data.sequence_start.anchor),
                       tag_of(event.data.sequence_start.tag));
          break;
        case YAML_MAPPING_START_EVENT:
          done = !open(Node::Kind::Mapping, mark_of(event.start_mark), anchor_of(event.data.mapping_start.anchor),
                       tag_of(event.data.mapping_start.tag));
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: close(); break;
        case YAML_ALIAS_EVENT: done = !alias(anchor_of(event.data.alias.anchor), mark_of(event.start_mark)); break;
        default:  // stream start, document end, no-op
          break;
      }
      // Frees the event's strings; nodes, frames and the anchor table hold their own copies.
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return std::move(doc_);
  }

 private:
  // A collection that is still open. Its node may change only while it is here; once attached it
  // is shared as const. The anchor waits here until the collection ends.
  struct Frame {
    std::shared_ptr<Node> node;
    NodePtr pending_key;  // a mapping's key whose value has not come yet
    std::string anchor;
  };

  // Each returns false once the text is cut.
  bool charge(std::size_t nodes, const Mark& mark) {
    // Checked before adding, so total_ never passes the cap. With 99,990 nodes counted, an alias
    // to a tree of 10 still fits and one to a tree of 11 is refused.
    if (total_ + nodes > kMaxNodes) {
      cut({fmt::format("the document expands to more than {} nodes (aliases count as copies)", kMaxNodes), mark});
      return false;
    }
    total_ += nodes;
    return true;
  }

  bool add_new(std::shared_ptr<Node> node, const std::string& anchor) {
    // Charged first, so a refused node reaches neither the tree nor the anchor table.
    if (!charge(1, node->mark)) return false;
    if (!anchor.empty()) anchors_[anchor] = node;
    attach(std::move(node));
    return true;
  }

  bool open(Node::Kind kind, const Mark& mark, std::string anchor, std::string tag) {
    // The 1 is the collection about to open: with 128 open, the next is refused. Scalars do not
    // count towards depth.
    if (stack_.size() + 1 > kMaxDepth) {
      cut({"recursion limit exceeded", mark});
      return false;
    }
    if (!charge(1, mark)) return false;
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->mark = mark;
    node->height = 1;
    node->tag = std::move(tag);
    // The parent learns of this node only in close(), when its size, bytes and height are final.
    stack_.push_back({std::move(node), nullptr, std::move(anchor)});
    return true;
  }

  void close() {
    Frame frame = std::move(stack_.back());
    // Popped before attaching, so that attach() finds the parent on top and not the node itself.
    stack_.pop_back();
    if (!frame.anchor.empty()) anchors_[frame.anchor] = frame.node;
    attach(std::move(frame.node));
  }

  bool alias(const std::string& anchor, const Mark& mark) {
    // An anchor counts only once its node is complete, so an alias can
    // never refer to a node that contains it.
    auto found = anchors_.find(anchor);
    if (found == anchors_.end()) {
      cut({fmt::format("unknown anchor `{}`", anchor), mark});
      return false;
    }
    const NodePtr& target = found->second;
    // An alias brings its target's whole nesting along. Inside 127 open collections a flat list
    // (height 1) fits, but a list of lists (height 2) would make 129.
    if (stack_.size() + target->height > kMaxDepth) {
      cut({"recursion limit exceeded", mark});
      return false;
    }
    if (!charge(target->size, mark)) return false;
    if (alias_bytes_ + target->bytes > kMaxAliasBytes) {
      cut({fmt::format("the document's aliases expand to more than {} MiB of text (aliases count as copies)",
                       kMaxAliasBytes >> 20),
           mark});
      return false;
    }
    alias_bytes_ += target->bytes;
    attach(target);
    return true;
  }

  // Nodes of a mapping arrive as key, value, key, value: the first call parks the key, the next
  // completes the pair. With nothing open, the node is the root.
  void attach(NodePtr node) {
    if (stack_.empty()) {
      doc_.root = std::move(node);
      return;
    }
    Frame& top = stack_.back();
    // The totals must be taken before the moves below, which leave `node` null.
    top.node->size += node->size;
    top.node->bytes += node->bytes;
    top.node->height = std::max(top.node->height, node->height + 1);
    if (top.node->kind == Node::Kind::Sequence) {
      top.node->items.push_back(std::move(node));
    } else if (top.pending_key) {
      top.node->pairs.emplace_back(std::move(top.pending_key), std::move(node));
      top.pending_key.reset();
    } else {
      top.pending_key = std::move(node);
    }
  }

  // Keeps what was read: every open collection is closed as truncated, and
  // a key left without its value gets a Cut node as the value.
  void cut(Cut why) {
    // A default Node is already of kind Cut. This one node is shared by all places that lack a
    // value and is not charged against the node limit.
    auto gap = std::make_shared<Node>();
    gap->mark = why.mark;
    doc_.cut = std::move(why);
    if (stack_.empty()) {
      if (!doc_.root) doc_.root = gap;
      return;
    }
    // Works from the inside out. The gap is attached while its mapping is still on top, then the
    // closed collection is attached to its parent, where it fills the parent's waiting key. For
    // "b:" holding an unfinished "d:", d gets the gap and b gets the truncated mapping.
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.pending_key) attach(gap);
      top.node->truncated = true;
      Frame frame = std::move(top);
      stack_.pop_back();
      attach(std::move(frame.node));
    }
  }

  std::string_view text_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, NodePtr> anchors_;
  std::size_t total_ = 0;        // nodes, aliases expanded
  std::size_t alias_bytes_ = 0;  // scalar bytes that aliases added
  Document doc_;
};

}  // namespace

const Node& empty_plain_node() {
  // Initialised once, even with several threads calling, and it outlives the call, so the
  // reference can be handed out.
  static const Node node = [] {
    Node n;
    n.kind = Node::Kind::Scalar;
    n.plain = true;
    return n;
  }();
  return node;
}

Document parse_document(std::string_view text) { return Builder(text).build(); }

}  // namespace corvane::config
