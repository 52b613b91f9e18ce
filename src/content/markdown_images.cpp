#include "content/markdown_images.h"

#include <algorithm>
#include <cctype>
#include <cmark-gfm.h>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "util/utf8.h"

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
  friend bool operator==(const ParsedImage&, const ParsedImage&) = default;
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
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                   (static_cast<unsigned char>(c) < 0x20 && c != '\0')) {
          break;  // a NUL is no control character to the parse, which reads it as U+FFFD
        }
      }
    }
    at = skip_blanks(at, end);
    if (at < end && (s_[at] == '"' || s_[at] == '\'' || s_[at] == '(')) {
      const char close = s_[at] == '(' ? ')' : s_[at];
      for (++at; at < end && s_[at] != close && read(1); ++at) {
        if (s_[at] == '\\' && at + 1 < end) {
          ++at;
        } else if (static_cast<unsigned char>(s_[at]) >= 0x80) {
          // The parse takes no title that is not UTF-8.
          const std::size_t n = util::sequence_length(s_, at);
          if (n == 0) return std::nullopt;
          at += n - 1;
        }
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

// The bytes of a block's lines, or none when its lines are not the text's.
std::optional<std::pair<std::size_t, std::size_t>> block_range(const Block& block,
                                                               const std::vector<std::size_t>& starts,
                                                               std::size_t size) {
  const auto line = [](int n) { return static_cast<std::size_t>(n - 1); };
  if (block.first_line < 1 || block.last_line < block.first_line || line(block.first_line) >= starts.size()) {
    return std::nullopt;
  }
  const std::size_t to = line(block.last_line) + 1 < starts.size() ? starts[line(block.last_line) + 1] : size;
  return std::pair(starts[line(block.first_line)], to);
}

}  // namespace

std::string escape_alt(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_escapable(c)) out += '\\';
    out += c;
  }
  return out;
}

namespace {

// A destination as an image's "(...)" holds it so that it reads back as
// itself: bare when it can be, else between "<" and ">" (a blank or a
// parenthesis that does not pair inside would end it bare).
std::string write_destination(std::string_view d) {
  int depth = 0;
  bool bare = !d.empty() && d.front() != '<';
  for (const char c : d) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '\\' || (c == ')' && --depth < 0)) bare = false;
    if (c == '(') ++depth;
  }
  if (bare && depth == 0) return std::string(d);
  std::string out = "<";
  for (const char c : d) {
    if (c == '<' || c == '>' || c == '\\') out += '\\';
    out += c;
  }
  return out + ">";
}

}  // namespace

std::optional<std::string> rewrite_markdown_images(std::string_view text, const ImageMapping& mapping) {
  if (text.find("![") == std::string_view::npos) return std::nullopt;
  const std::vector<Block> blocks = parse_blocks(text);
  const std::vector<std::size_t> starts = line_starts(text);
  const std::set<std::string> labels = definition_labels(text);
  Scanner scanner(text, labels);

  struct Replacement {
    std::size_t block;  // in `blocks`
    std::size_t from, to;
    std::string with;
  };
  std::vector<Replacement> replacements;
  // Each block's images as the rewritten text should read them.
  std::vector<std::vector<ParsedImage>> expected(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const Block& block = blocks[b];
    const auto range = block_range(block, starts, text.size());
    if (block.images.empty() || !range) continue;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    // The scan gave up, or it and the parse disagree: leave it.
    if (!scanner.scan_block(range->first, range->second, ranges) || ranges.size() != block.images.size()) continue;
    expected[b] = block.images;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const ParsedImage& image = block.images[i];
      if (auto target = mapping(image.destination)) {
        replacements.push_back({b, ranges[i].first, ranges[i].second,
                                "![" + escape_alt(image.alt) + "](" + write_destination(*target) + ")"});
        expected[b][i].destination = std::move(*target);
      }
    }
  }
  if (replacements.empty()) return std::nullopt;

  // Where each replacement went in the text made.
  std::vector<std::pair<std::size_t, std::size_t>> placed(replacements.size());
  const auto apply = [&](const std::vector<bool>& left_alone) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < replacements.size(); ++i) {
      const Replacement& r = replacements[i];
      if (left_alone[r.block]) continue;
      out.append(text.substr(at, r.from - at));
      placed[i] = {out.size(), out.size() + r.with.size()};
      out += r.with;
      at = r.to;
    }
    out.append(text.substr(at));
    return out;
  };
  std::vector<bool> left_alone(blocks.size(), false);
  std::string out = apply(left_alone);

  // An image's new text can change what the text around it means (an
  // image that broke a link's destination with a line break no longer
  // does), so the rewritten text is read again, and a block whose images
  // do not read back as rewritten is left as written. Blocks stay where
  // they were, as many lines further as the images before them lost or
  // gained, and what is inside one block never changes another.
  // The scan must agree with the parse there too, for the next rewrite.
  const auto lines_in = [](std::string_view s) { return static_cast<int>(line_starts(s).size() - 1); };
  std::map<int, const Block*> reread;
  const std::vector<Block> again = parse_blocks(out);
  for (const Block& block : again) reread.emplace(block.first_line, &block);
  const std::vector<std::size_t> out_starts = line_starts(out);
  const std::set<std::string> out_labels = definition_labels(out);
  Scanner out_scanner(out, out_labels);
  // and find each new image where it was put.
  const auto scans_alike = [&](const Block& block, std::size_t first, std::size_t last) {
    const auto range = block_range(block, out_starts, out.size());
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    if (!range || !out_scanner.scan_block(range->first, range->second, ranges)) return false;
    if (ranges.size() != block.images.size()) return false;
    for (std::size_t i = first; i < last; ++i) {
      if (std::find(ranges.begin(), ranges.end(), placed[i]) == ranges.end()) return false;
    }
    return true;
  };
  int shift = 0;
  bool any_left = false;
  for (std::size_t r = 0; r < replacements.size();) {
    const std::size_t b = replacements[r].block;
    const auto found = reread.find(blocks[b].first_line + shift);
    const std::size_t first = r;
    for (; r < replacements.size() && replacements[r].block == b; ++r) {
      const Replacement& with = replacements[r];
      shift += lines_in(with.with) - lines_in(text.substr(with.from, with.to - with.from));
    }
    if (found == reread.end() || found->second->images != expected[b] || !scans_alike(*found->second, first, r)) {
      left_alone[b] = any_left = true;
    }
  }
  if (!any_left) return out;
  if (std::all_of(replacements.begin(), replacements.end(),
                  [&](const Replacement& r) { return left_alone[r.block]; })) {
    return std::nullopt;
  }
  return apply(left_alone);
}

}  // namespace corvane::content
