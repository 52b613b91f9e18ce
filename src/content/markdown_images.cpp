#include "content/markdown_images.h"

#include <cctype>
#include <cmark-gfm.h>
#include <memory>
#include <set>
#include <vector>

namespace corvane::content {
namespace {

struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// An image as the parse sees it.
struct ParsedImage {
  std::string destination;
  std::string alt;
};

// A paragraph or heading: its lines (1-based, inclusive) and its images.
struct Block {
  int first_line = 0;
  int last_line = 0;
  std::vector<ParsedImage> images;
};

std::vector<Block> parse_blocks(std::string_view text) {
  std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parse_document(text.data(), text.size(), CMARK_OPT_SOURCEPOS));
  std::vector<Block> blocks;
  if (!doc) return blocks;
  std::unique_ptr<cmark_iter, IterDeleter> it(cmark_iter_new(doc.get()));
  std::optional<ParsedImage> pending;
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(it.get());
    const cmark_node_type type = cmark_node_get_type(node);
    const bool enter = ev == CMARK_EVENT_ENTER;
    if ((type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING) && enter) {
      blocks.push_back({cmark_node_get_start_line(node), cmark_node_get_end_line(node), {}});
      pending.reset();
    } else if (type == CMARK_NODE_IMAGE) {
      if (enter) {
        const char* url = cmark_node_get_url(node);
        pending = ParsedImage{url ? url : "", {}};  // an outer pending image is dropped
      } else if (pending && !blocks.empty()) {
        blocks.back().images.push_back(std::move(*pending));
        pending.reset();
      }
    } else if (pending && (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE)) {
      if (const char* literal = cmark_node_get_literal(node)) pending->alt += literal;
    } else if (pending && type == CMARK_NODE_SOFTBREAK) {
      pending->alt += '\n';
    }
  }
  return blocks;
}

// Labels compare without regard to case, with runs of white space as one blank.
std::string normalize_label(std::string_view label) {
  std::string out;
  bool space = false;
  for (const char c : label) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The labels of the link reference definitions, so "![a]" alone counts as
// an image only where the parse can make one.
std::set<std::string> definition_labels(std::string_view text) {
  std::set<std::string> labels;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    std::size_t indent = 0;
    while (indent < line.size() && indent < 4 && line[indent] == ' ') ++indent;
    // Definitions may sit in block quotes.
    while (indent < line.size() && (line[indent] == '>' || line[indent] == ' ')) ++indent;
    line.remove_prefix(indent);
    if (line.starts_with('[')) {
      const std::size_t close = line.find("]:");
      if (close != std::string_view::npos && close > 1) labels.insert(normalize_label(line.substr(1, close - 1)));
    }
    at = end + 1;
  }
  return labels;
}

bool is_escapable(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }

// Scans [from, to) of the text for images the way inline parsing finds
// them: escapes and code spans hide what they hold. Each "![" or backtick
// run looks ahead for its end, so a block of them unclosed would be read
// once for each; the scan stops instead once it has read a block this many
// times over, and the block is left as written, as where the scan and the
// parse disagree.
class Scanner {
 public:
  static constexpr std::size_t kReadsPerBlock = 8;
  static constexpr std::size_t kSpareReads = 4096;

  Scanner(std::string_view text, const std::set<std::string>& labels) : s_(text), labels_(labels) {}

  // Source ranges of the images that hold no image, in text order; false
  // when the scan gave up.
  bool scan_block(std::size_t from, std::size_t to, std::vector<std::pair<std::size_t, std::size_t>>& out) {
    budget_ = kReadsPerBlock * (to - from) + kSpareReads;
    scan(from, to, out);
    return budget_ > 0;
  }

 private:
  // Counts `n` bytes read; false once the block's reads are spent.
  bool read(std::size_t n) {
    budget_ = n < budget_ ? budget_ - n : 0;
    return budget_ > 0;
  }

  void scan(std::size_t pos, std::size_t end, std::vector<std::pair<std::size_t, std::size_t>>& out) {
    while (pos < end && read(1)) {
      const char c = s_[pos];
      if (c == '\\' && pos + 1 < end && is_escapable(s_[pos + 1])) {
        pos += 2;
      } else if (c == '`') {
        pos = skip_code_span(pos, end);
      } else if (c == '<') {
        pos = skip_autolink(pos, end);
      } else if (c == '!' && pos + 1 < end && s_[pos + 1] == '[') {
        const std::size_t before = out.size();
        if (auto image_end = image_at(pos, end, out)) {
          if (out.size() == before) out.emplace_back(pos, *image_end);
          pos = *image_end;
        } else {
          out.resize(before);
          pos += 2;
        }
      } else {
        ++pos;
      }
    }
  }

  std::size_t backtick_run(std::size_t pos, std::size_t end) const {
    std::size_t n = 0;
    while (pos + n < end && s_[pos + n] == '`') ++n;
    return n;
  }

  std::size_t skip_code_span(std::size_t pos, std::size_t end) {
    const std::size_t run = backtick_run(pos, end);
    for (std::size_t at = pos + run; at < end && read(1);) {
      if (s_[at] != '`') {
        ++at;
        continue;
      }
      const std::size_t closing = backtick_run(at, end);
      if (closing == run) return at + closing;
      at += closing;
    }
    return pos + run;  // no closing run: the backticks are plain text
  }

  std::size_t skip_autolink(std::size_t pos, std::size_t end) {
    for (std::size_t at = pos + 1; at < end && read(1); ++at) {
      const char c = s_[at];
      if (c == '>') return at + 1;
      if (c == ' ' || c == '\n' || c == '<') break;
    }
    return pos + 1;
  }

  // The index of the "]" that closes the bracket opened at `open`.
  std::optional<std::size_t> closing_bracket(std::size_t open, std::size_t end) {
    int depth = 0;
    for (std::size_t at = open; at < end && read(1);) {
      const char c = s_[at];
      if (c == '\\' && at + 1 < end && is_escapable(s_[at + 1])) {
        at += 2;
      } else if (c == '`') {
        at = skip_code_span(at, end);
      } else {
        if (c == '[') ++depth;
        if (c == ']' && --depth == 0) return at;
        ++at;
      }
    }
    return std::nullopt;
  }

  std::size_t skip_blanks(std::size_t at, std::size_t end) {
    const std::size_t from = at;
    while (at < end && (s_[at] == ' ' || s_[at] == '\t' || s_[at] == '\n' || s_[at] == '\r')) ++at;
    read(at - from);
    return at;
  }

  // The end of an inline tail "(dest "title")" starting at `open`.
  std::optional<std::size_t> inline_tail(std::size_t open, std::size_t end) {
    std::size_t at = skip_blanks(open + 1, end);
    if (at < end && s_[at] == '<') {
      for (++at; at < end && s_[at] != '>' && read(1); ++at) {
        if (s_[at] == '\n' || s_[at] == '<') return std::nullopt;
        if (s_[at] == '\\' && at + 1 < end) ++at;
      }
      if (at >= end) return std::nullopt;
      ++at;
    } else {
      int parens = 0;
      for (; at < end && read(1); ++at) {
        const char c = s_[at];
        if (c == '\\' && at + 1 < end && is_escapable(s_[at + 1])) {
          ++at;
        } else if (c == '(') {
          ++parens;
        } else if (c == ')') {
          if (parens == 0) break;
          --parens;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) < 0x20) {
          break;
        }
      }
    }
    at = skip_blanks(at, end);
    if (at < end && (s_[at] == '"' || s_[at] == '\'' || s_[at] == '(')) {
      const char close = s_[at] == '(' ? ')' : s_[at];
      for (++at; at < end && s_[at] != close && read(1); ++at) {
        if (s_[at] == '\\' && at + 1 < end) ++at;
      }
      if (at >= end) return std::nullopt;
      at = skip_blanks(at + 1, end);
    }
    if (at < end && s_[at] == ')') return at + 1;
    return std::nullopt;
  }

  bool defined(std::string_view label) const { return labels_.contains(normalize_label(label)); }

  // An image starting at `pos` ("!["): its end, with the images its
  // alternative text holds added to `out`.
  std::optional<std::size_t> image_at(std::size_t pos, std::size_t end,
                                      std::vector<std::pair<std::size_t, std::size_t>>& out) {
    const auto close = closing_bracket(pos + 1, end);
    if (!close) return std::nullopt;
    const std::string_view alt = s_.substr(pos + 2, *close - pos - 2);
    std::optional<std::size_t> image_end;
    const std::size_t after = *close + 1;
    if (after < end && s_[after] == '(') image_end = inline_tail(after, end);
    if (!image_end && after < end && s_[after] == '[') {
      if (auto label_close = closing_bracket(after, end)) {
        const std::string_view label = s_.substr(after + 1, *label_close - after - 1);
        if (label.empty() ? defined(alt) : defined(label)) image_end = *label_close + 1;
      }
    }
    if (!image_end && defined(alt)) image_end = after;
    if (image_end) scan(pos + 2, *close, out);
    return image_end;
  }

  std::string_view s_;
  const std::set<std::string>& labels_;
  std::size_t budget_ = 0;
};

// Byte offsets at which each line starts; line n (1-based) at [n - 1].
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      starts.push_back(i + 1);
    }
  }
  return starts;
}

}  // namespace

std::string escape_alt(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string> rewrite_markdown_images(std::string_view text, const ImageMapping& mapping) {
  if (text.find("![") == std::string_view::npos) return std::nullopt;
  const std::vector<Block> blocks = parse_blocks(text);
  const std::vector<std::size_t> starts = line_starts(text);
  const std::set<std::string> labels = definition_labels(text);
  Scanner scanner(text, labels);

  struct Replacement {
    std::size_t from, to;
    std::string with;
  };
  std::vector<Replacement> replacements;
  for (const Block& block : blocks) {
    if (block.images.empty() || block.first_line < 1) continue;
    const auto line = [&](int n) { return static_cast<std::size_t>(n - 1); };
    if (line(block.first_line) >= starts.size()) continue;
    const std::size_t from = starts[line(block.first_line)];
    const std::size_t to = line(block.last_line) + 1 < starts.size() ? starts[line(block.last_line) + 1] : text.size();
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    // The scan gave up, or it and the parse disagree: leave it.
    if (!scanner.scan_block(from, to, ranges) || ranges.size() != block.images.size()) continue;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const ParsedImage& image = block.images[i];
      if (auto target = mapping(image.destination)) {
        replacements.push_back(
            {ranges[i].first, ranges[i].second, "![" + escape_alt(image.alt) + "](" + *target + ")"});
      }
    }
  }
  if (replacements.empty()) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const auto& r : replacements) {
    out.append(text.substr(at, r.from - at));
    out += r.with;
    at = r.to;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace corvane::content
