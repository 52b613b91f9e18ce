#include "content/html_markdown.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "content/text_lines.h"
#include "net/http_url.h"
#include "util/text.h"

namespace corvane::content {
namespace {

// Deeper elements are read as plain text, without recursion, so a page of
// a million nested tags cannot exhaust the stack.
constexpr int kMaxDepth = 200;
// The parser's time grows with the square of the nesting depth (16,000
// levels take seconds); a page nested deeper than this is not parsed but
// read as plain text.
constexpr std::size_t kMaxParsedNesting = 2000;

bool ascii_iequal_prefix(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// Tags that hold nothing, or that end their open predecessor, do not nest.
bool nests(std::string_view name) {
  static constexpr std::string_view kFlat[] = {"area",   "base",     "br",    "col",   "embed",  "hr",       "img",
                                               "input",  "link",     "meta",  "param", "source", "track",    "wbr",
                                               "p",      "li",       "dt",    "dd",    "tr",     "td",       "th",
                                               "option", "optgroup", "thead", "tbody", "tfoot",  "colgroup", "a"};
  return std::find(std::begin(kFlat), std::end(kFlat), name) == std::end(kFlat);
}

// Whether `name` (lower case) is one of the sorted `names`.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::binary_search(names.begin(), names.end(), name);
}

// The parser's end tag of an ordinary element closes it only when no
// element of these is open inside it; any other end tag closes its element
// only when none of the scope elements (the first nine) is open inside it.
constexpr std::array<std::string_view, 9> kScopeElements{"applet", "caption", "html",     "marquee", "object",
                                                         "table",  "td",      "template", "th"};
constexpr std::array<std::string_view, 82> kSpecialElements{
    "address",  "applet",   "area",     "article", "aside",   "base",     "basefont",   "bgsound", "blockquote",
    "body",     "br",       "button",   "caption", "center",  "col",      "colgroup",   "dd",      "details",
    "dir",      "div",      "dl",       "dt",      "embed",   "fieldset", "figcaption", "figure",  "footer",
    "form",     "frame",    "frameset", "h1",      "h2",      "h3",       "h4",         "h5",      "h6",
    "head",     "header",   "hgroup",   "hr",      "html",    "iframe",   "img",        "input",   "keygen",
    "li",       "link",     "listing",  "main",    "marquee", "menu",     "meta",       "nav",     "noembed",
    "noframes", "noscript", "object",   "ol",      "p",       "param",    "plaintext",  "pre",     "script",
    "search",   "section",  "select",   "source",  "style",   "summary",  "table",      "tbody",   "td",
    "template", "textarea", "tfoot",    "th",      "thead",   "title",    "tr",         "track",   "ul",
    "wbr"};
// Start tags that end drawings and formulas (the parser leaves them for HTML).
constexpr std::array<std::string_view, 46> kForeignBreakers{
    "b",    "big",    "blockquote", "body", "br",   "center", "code", "dd", "dir", "div",  "dl", "dt",
    "em",   "embed",  "font",       "h1",   "h2",   "h3",     "h4",   "h5", "h6",  "head", "hr", "i",
    "img",  "li",     "listing",    "menu", "meta", "nobr",   "ol",   "p",  "pre", "ruby", "s",  "small",
    "span", "strike", "strong",     "sub",  "sup",  "table",  "tt",   "u",  "ul",  "var"};
// Elements whose text the tokenizer reads raw up to their end tag.
constexpr std::array<std::string_view, 9> kRawText{"iframe", "noembed",  "noframes", "noscript", "script",
                                                   "style",  "textarea", "title",    "xmp"};

// The elements open at one point of the page as the parser would keep
// them, near enough: end tags close what the parser's end tags close, and
// where the rules grow intricate the element stays open (the count errs
// deep). Every step is constant time but for the closing, which pops
// each element once.
class OpenElements {
 public:
  [[nodiscard]] std::size_t depth() const { return names_.size() + 3 * tables_; }  // a table brings 3 of its own
  [[nodiscard]] bool foreign() const { return foreign_ > 0; }

  void open(std::string name) {
    const std::size_t at = names_.size();
    if (listed(kSpecialElements, name)) specials_.push_back(at);
    if (listed(kScopeElements, name)) scopes_.push_back(at);
    if (name == "svg" || name == "math") ++foreign_;
    if (name == "table") ++tables_;
    places_[name].push_back(at);
    names_.push_back(std::move(name));
  }

  void close(const std::string& name) {
    const auto it = places_.find(name);
    if (it == places_.end() || it->second.empty()) return;
    const std::size_t at = it->second.back();
    const auto& fences = listed(kSpecialElements, name) ? scopes_ : specials_;
    if (!fences.empty() && fences.back() > at) return;
    while (names_.size() > at) pop();
  }

 private:
  void pop() {
    const std::size_t at = names_.size() - 1;
    const std::string& name = names_.back();
    if (!specials_.empty() && specials_.back() == at) specials_.pop_back();
    if (!scopes_.empty() && scopes_.back() == at) scopes_.pop_back();
    if (name == "svg" || name == "math") --foreign_;
    if (name == "table") --tables_;
    places_[name].pop_back();
    names_.pop_back();
  }

  std::vector<std::string> names_;
  std::unordered_map<std::string, std::vector<std::size_t>> places_;  // name → where it is open
  std::vector<std::size_t> specials_, scopes_;                        // where those are open
  std::size_t foreign_ = 0;
  std::size_t tables_ = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The end of the tag whose attributes start at `at` (after its '>'), and
// whether it closed itself ("/>"); none when the page ends inside it. Quoted
// values are read as the tokenizer reads them, so a '>' or '<' in one is
// no tag's end or start.
std::optional<std::size_t> tag_end(std::string_view html, std::size_t at, bool& self_closing) {
  self_closing = false;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') return at + 1;
    if (c == '/') {
      self_closing = at + 1 < html.size() && html[at + 1] == '>';
      ++at;
      continue;
    }
    if (is_blank(c)) {
      ++at;
      continue;
    }
    // An attribute: its name (which may start with '='), then maybe a value.
    ++at;
    while (at < html.size() && !is_blank(html[at]) && html[at] != '/' && html[at] != '>' && html[at] != '=') ++at;
    while (at < html.size() && is_blank(html[at])) ++at;
    if (at >= html.size() || html[at] != '=') continue;
    ++at;
    while (at < html.size() && is_blank(html[at])) ++at;
    if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
      const std::size_t close = html.find(html[at], at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      at = close + 1;
    } else {
      while (at < html.size() && !is_blank(html[at]) && html[at] != '>') ++at;
    }
  }
  return std::nullopt;
}

// Where the raw text of `name`, starting at `at`, ends: at its end tag,
// found without regard to case, or at the end of the page.
std::size_t raw_text_end(std::string_view html, std::size_t at, std::string_view name) {
  for (at = html.find("</", at); at != std::string_view::npos; at = html.find("</", at + 2)) {
    const std::size_t after = at + 2 + name.size();
    if (after <= html.size() && ascii_iequal_prefix(html.substr(at + 2), name) &&
        (after == html.size() || is_blank(html[after]) || html[after] == '/' || html[after] == '>')) {
      return at;
    }
  }
  return html.size();
}

// Where a comment starting at `at` ("<!--") ends.
std::size_t comment_end(std::string_view html, std::size_t at) {
  const std::string_view body = html.substr(at + 4);
  if (body.starts_with(">")) return at + 5;
  if (body.starts_with("->")) return at + 6;
  for (std::size_t dash = html.find("--", at + 4); dash != std::string_view::npos; dash = html.find("--", dash + 1)) {
    const std::string_view rest = html.substr(dash + 2);
    if (rest.starts_with(">")) return dash + 3;
    if (rest.starts_with("!>")) return dash + 4;
  }
  return html.size();
}

// How deep the page's elements nest at most, read in one pass (tags,
// attribute values, comments and raw text as the tokenizer reads them),
// stopping once it passes `limit`. An estimate: the parser's repairs are
// not made, and where they would close an element it stays open.
std::size_t nesting_estimate(std::string_view html, std::size_t limit) {
  OpenElements open;
  std::size_t deepest = 0;
  std::size_t at = html.find('<');
  while (at != std::string_view::npos && at + 1 < html.size()) {
    const char next = html[at + 1];
    if (html.substr(at).starts_with("<!--")) {
      at = html.find('<', comment_end(html, at));
      continue;
    }
    const bool closing = next == '/';
    const std::size_t name_at = at + (closing ? 2 : 1);
    if (name_at >= html.size() || !std::isalpha(static_cast<unsigned char>(html[name_at]))) {
      // "<!", "<?" and "</" without a name are bogus comments up to '>'; a
      // '<' before anything else is text.
      const bool bogus = next == '!' || next == '?' || closing;
      at = html.find('<', bogus ? html.find('>', at) : at + 1);
      continue;
    }
    std::string name;
    std::size_t end = name_at;
    for (; end < html.size() && !is_blank(html[end]) && html[end] != '/' && html[end] != '>'; ++end) {
      name += util::ascii_lower(html[end]);
    }
    bool self_closing = false;
    const auto after = tag_end(html, end, self_closing);
    if (!after) break;  // the page ends inside the tag, which the parser drops
    at = *after;
    if (closing) {
      open.close(name);
    } else if (!open.foreign() && name == "plaintext") {
      break;
    } else if (!open.foreign() && listed(kRawText, name)) {
      at = raw_text_end(html, at, name);
    } else if (nests(name) && !(self_closing && open.foreign() && !listed(kForeignBreakers, name))) {
      open.open(std::move(name));
      deepest = std::max(deepest, open.depth());
      if (deepest > limit) break;
    }
    at = html.find('<', at);
  }
  return deepest;
}

// The text of a page with its tags, comments, scripts and styles taken out.
std::string plain_text(std::string_view html) {
  std::string out;
  std::size_t at = 0;
  while (at < html.size()) {
    if (html[at] != '<') {
      out += html[at++];
      continue;
    }
    const std::string_view rest = html.substr(at);
    std::string_view until = ">";
    if (rest.starts_with("<!--")) {
      until = "-->";
    } else if (ascii_iequal_prefix(rest, "<script")) {
      until = "</script>";
    } else if (ascii_iequal_prefix(rest, "<style")) {
      until = "</style>";
    }
    std::size_t end = at + 1;
    while (end < html.size() && !ascii_iequal_prefix(html.substr(end), until)) ++end;
    at = std::min(html.size(), end + until.size());
    out += ' ';
  }
  return out;
}

const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  return nullptr;
}

const GumboNode* child(const GumboVector* children, unsigned i) {
  return static_cast<const GumboNode*>(children->data[i]);
}

bool is_element(const GumboNode* node, GumboTag tag) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

std::string_view attribute(const GumboNode* node, const char* name) {
  if (node->type != GUMBO_NODE_ELEMENT) return {};
  const GumboAttribute* attr = gumbo_get_attribute(&node->v.element.attributes, name);
  return attr ? std::string_view(attr->value) : std::string_view();
}

std::string collapse(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (is_blank(c)) {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

// Every text below `node`, in order, read with an explicit stack.
std::string text_content(const GumboNode* node) {
  std::string out;
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      out += n->v.text.text;
    } else if (const GumboVector* kids = children_of(n)) {
      if (is_element(n, GUMBO_TAG_SCRIPT) || is_element(n, GUMBO_TAG_STYLE)) continue;
      for (unsigned i = kids->length; i > 0; --i) stack.push_back(child(kids, i - 1));
    }
  }
  return out;
}

bool has_visible_text(const GumboNode* node) {
  for (char c : text_content(node)) {
    if (!is_blank(c)) return true;
  }
  return false;
}

// Elements that carry no reading text.
bool skipped(const GumboNode* node, bool page_chrome) {
  if (node->type != GUMBO_NODE_ELEMENT) return node->type == GUMBO_NODE_COMMENT;
  switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FOOTER: return true;
    case GUMBO_TAG_HEADER: return page_chrome;
    default: break;
  }
  if (gumbo_get_attribute(&node->v.element.attributes, "hidden") != nullptr) return true;
  if (attribute(node, "aria-hidden") == "true") return true;
  const std::string_view role = attribute(node, "role");
  return role == "navigation" || role == "banner" || role == "contentinfo" || role == "complementary";
}

class Resolver {
 public:
  explicit Resolver(std::string_view base) : base_(net::HttpUrl::parse(base)) {}

  void rebase(std::string_view href) {
    auto resolved = base_ ? base_->resolve(href) : net::HttpUrl::parse(href);
    if (resolved) base_ = std::move(resolved);
  }

  // The absolute address of a link, or nothing for one that leads nowhere
  // a reader can follow (a script, an in-page anchor, inline data). A link
  // that is no http(s) URL (mailto:, one whose host does not parse) stays
  // as written.
  [[nodiscard]] std::optional<std::string> resolve(std::string_view href) const {
    while (!href.empty() && is_blank(href.front())) href.remove_prefix(1);
    while (!href.empty() && is_blank(href.back())) href.remove_suffix(1);
    if (href.empty() || href.front() == '#') return std::nullopt;
    const std::string lowered = ascii_lower(href.substr(0, 11));
    if (lowered.starts_with("javascript:") || lowered.starts_with("data:")) return std::nullopt;
    if (!base_) return std::string(href);
    const auto resolved = base_->resolve(href);
    return resolved ? resolved->serialize() : std::string(href);
  }

 private:
  std::optional<net::HttpUrl> base_;
};

// Writes Markdown text: collapses blanks, keeps block breaks as blank
// lines, and starts every line with the prefixes of the quotes and list
// items it is in.
class Writer {
 public:
  // At least `lines` line feeds at the end of the text (none at its start).
  void break_lines(int lines) {
    if (out_.empty()) return;
    space_ = false;
    while (trailing_newlines_ < lines) {
      out_ += '\n';
      ++trailing_newlines_;
    }
  }

  void text(std::string_view text) {
    for (char c : text) {
      if (is_blank(c)) {
        space_ = !at_line_start();
        continue;
      }
      if (at_line_start()) {
        start_line();
      } else if (space_) {
        out_ += ' ';
      }
      space_ = false;
      out_ += c;
      trailing_newlines_ = 0;
    }
  }

  // Text kept as it is, line by line (preformatted code).
  void verbatim(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      if (at_line_start()) start_line();
      out_.append(text.substr(start, end - start));
      trailing_newlines_ = 0;
      if (end == text.size()) break;
      out_ += '\n';
      trailing_newlines_ = 1;
      start = end + 1;
    }
  }

  // Markup such as "**" or "](": written as it is, after a pending blank.
  void mark(std::string_view text) {
    if (at_line_start()) {
      start_line();
    } else if (space_) {
      out_ += ' ';
    }
    space_ = false;
    out_ += text;
    trailing_newlines_ = 0;
  }
  // Markup that closes a span: no blank before it, the pending one after.
  void close_mark(std::string_view text) {
    const bool space = space_;
    space_ = false;
    out_ += text;
    trailing_newlines_ = 0;
    space_ = space;
  }

  void push_prefix(std::string prefix) { prefixes_.push_back(std::move(prefix)); }
  void pop_prefix() { prefixes_.pop_back(); }
  // The next line starts with `marker` in place of the innermost prefix.
  void set_marker(std::string marker) { marker_ = std::move(marker); }

  [[nodiscard]] std::string take() {
    while (!out_.empty() && out_.back() == '\n') out_.pop_back();
    return std::move(out_);
  }

 private:
  [[nodiscard]] bool at_line_start() const { return out_.empty() || out_.back() == '\n'; }

  void start_line() {
    for (std::size_t i = 0; i < prefixes_.size(); ++i) {
      out_ += (i + 1 == prefixes_.size() && !marker_.empty()) ? marker_ : prefixes_[i];
    }
    if (prefixes_.empty()) out_ += marker_;
    marker_.clear();
  }

  std::string out_;
  std::vector<std::string> prefixes_;
  std::string marker_;
  bool space_ = false;
  int trailing_newlines_ = 0;
};

class Converter {
 public:
  Converter(const Resolver& links, bool page_chrome) : links_(links), page_chrome_(page_chrome) {}

  std::string run(const GumboNode* root) {
    children(root, 0);
    return out_.take();
  }

 private:
  void children(const GumboNode* node, int depth) {
    if (const GumboVector* kids = children_of(node)) {
      for (unsigned i = 0; i < kids->length; ++i) visit(child(kids, i), depth + 1);
    }
  }

  void visit(const GumboNode* node, int depth) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE: out_.text(node->v.text.text); return;
      case GUMBO_NODE_ELEMENT: break;
      default: return;
    }
    if (skipped(node, page_chrome_)) return;
    if (depth > kMaxDepth) {
      out_.text(text_content(node));
      return;
    }
    element(node, depth);
  }

  void element(const GumboNode* node, int depth) {
    const GumboTag tag = node->v.element.tag;
    switch (tag) {
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        if (!has_visible_text(node)) return;
        out_.break_lines(2);
        out_.mark(std::string(static_cast<std::size_t>(tag - GUMBO_TAG_H1 + 1), '#') + " ");
        children(node, depth);
        out_.break_lines(2);
        return;
      }
      case GUMBO_TAG_P:
      case GUMBO_TAG_FIGURE:
      case GUMBO_TAG_DL:
      case GUMBO_TAG_ADDRESS: block(node, depth, 2); return;
      case GUMBO_TAG_BR: out_.break_lines(1); return;
      case GUMBO_TAG_HR:
        out_.break_lines(2);
        out_.mark("---");
        out_.break_lines(2);
        return;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL: list(node, depth, tag == GUMBO_TAG_OL); return;
      case GUMBO_TAG_LI:  // outside a list
        item(node, depth, "- ");
        return;
      case GUMBO_TAG_BLOCKQUOTE:
        out_.break_lines(2);
        out_.push_prefix("> ");
        children(node, depth);
        out_.pop_prefix();
        out_.break_lines(2);
        return;
      case GUMBO_TAG_PRE: preformatted(node); return;
      case GUMBO_TAG_CODE:
      case GUMBO_TAG_KBD:
      case GUMBO_TAG_SAMP: inline_code(node); return;
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B: span(node, depth, "**"); return;
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I: span(node, depth, "*"); return;
      case GUMBO_TAG_S:
      case GUMBO_TAG_DEL:
      case GUMBO_TAG_STRIKE: span(node, depth, "~~"); return;
      case GUMBO_TAG_A: link(node, depth); return;
      case GUMBO_TAG_IMG: image(node); return;
      case GUMBO_TAG_TABLE: table(node); return;
      case GUMBO_TAG_DT:
        out_.break_lines(1);
        span(node, depth, "**");
        out_.break_lines(1);
        return;
      case GUMBO_TAG_DD:
        out_.break_lines(1);
        out_.push_prefix("  ");
        children(node, depth);
        out_.pop_prefix();
        out_.break_lines(1);
        return;
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_SECTION:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_MAIN:
      case GUMBO_TAG_HEADER:
      case GUMBO_TAG_FIGCAPTION:
      case GUMBO_TAG_DETAILS:
      case GUMBO_TAG_SUMMARY:
      case GUMBO_TAG_FORM:
      case GUMBO_TAG_FIELDSET:
      case GUMBO_TAG_CAPTION:
      case GUMBO_TAG_CENTER: block(node, depth, 1); return;
      default: children(node, depth); return;
    }
  }

  void block(const GumboNode* node, int depth, int lines) {
    out_.break_lines(lines);
    children(node, depth);
    out_.break_lines(lines);
  }

  void list(const GumboNode* node, int depth, bool ordered) {
    out_.break_lines(list_depth_ > 0 ? 1 : 2);
    ++list_depth_;
    long number = 1;
    if (ordered) {
      const std::string start(attribute(node, "start"));
      if (!start.empty()) number = std::strtol(start.c_str(), nullptr, 10);
    }
    const GumboVector* kids = children_of(node);
    for (unsigned i = 0; i < kids->length; ++i) {
      const GumboNode* kid = child(kids, i);
      if (is_element(kid, GUMBO_TAG_LI)) {
        item(kid, depth + 1, ordered ? std::to_string(number++) + ". " : std::string("- "));
      } else {
        visit(kid, depth + 1);
      }
    }
    --list_depth_;
    out_.break_lines(list_depth_ > 0 ? 1 : 2);
  }

  void item(const GumboNode* node, int depth, std::string marker) {
    if (skipped(node, page_chrome_)) return;
    out_.break_lines(1);
    out_.push_prefix(std::string(marker.size(), ' '));
    out_.set_marker(std::move(marker));
    children(node, depth);
    out_.set_marker({});
    out_.pop_prefix();
    out_.break_lines(1);
  }

  void preformatted(const GumboNode* node) {
    std::string language;
    const GumboNode* code = nullptr;
    if (const GumboVector* kids = children_of(node); kids->length == 1 && is_element(child(kids, 0), GUMBO_TAG_CODE)) {
      code = child(kids, 0);
    }
    const std::string_view classes = attribute(code ? code : node, "class");
    if (const std::size_t at = classes.find("language-"); at != std::string_view::npos) {
      std::string_view rest = classes.substr(at + 9);
      language = std::string(rest.substr(0, rest.find(' ')));
    }
    std::string text = text_content(node);
    if (text.starts_with('\n')) text.erase(0, 1);  // as HTML drops it
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    out_.break_lines(2);
    out_.mark("```" + language);
    out_.break_lines(1);
    out_.verbatim(text);
    out_.break_lines(1);
    out_.mark("```");
    out_.break_lines(2);
  }

  void inline_code(const GumboNode* node) {
    const std::string text = collapse(text_content(node));
    if (text.empty()) return;
    const std::string fence = text.find('`') == std::string::npos ? "`" : "``";
    out_.mark(fence);
    out_.text(text);
    out_.close_mark(fence);
  }

  void span(const GumboNode* node, int depth, std::string_view marker) {
    if (!has_visible_text(node)) return children(node, depth);
    out_.mark(marker);
    children(node, depth);
    out_.close_mark(marker);
  }

  void link(const GumboNode* node, int depth) {
    const auto target = links_.resolve(attribute(node, "href"));
    const bool has_image = has_descendant_image(node);
    if (!target || (!has_visible_text(node) && !has_image)) return children(node, depth);
    out_.mark("[");
    children(node, depth);
    out_.close_mark("](" + *target + ")");
  }

  static bool has_descendant_image(const GumboNode* node) {
    std::vector<const GumboNode*> stack{node};
    while (!stack.empty()) {
      const GumboNode* n = stack.back();
      stack.pop_back();
      if (is_element(n, GUMBO_TAG_IMG) && !attribute(n, "alt").empty()) return true;
      if (const GumboVector* kids = children_of(n)) {
        for (unsigned i = 0; i < kids->length; ++i) stack.push_back(child(kids, i));
      }
    }
    return false;
  }

  void image(const GumboNode* node) {
    // Images without alternative text are decoration or tracking.
    const std::string alt = collapse(attribute(node, "alt"));
    const auto src = links_.resolve(attribute(node, "src"));
    if (alt.empty() || !src) return;
    out_.mark("![");
    out_.text(alt);
    out_.close_mark("](" + *src + ")");
  }

  void table(const GumboNode* node) {
    std::vector<std::vector<std::string>> rows;
    collect_rows(node, rows);
    if (rows.empty()) return;
    std::size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    out_.break_lines(2);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::string line = "|";
      for (std::size_t c = 0; c < columns; ++c) line += " " + (c < rows[r].size() ? rows[r][c] : std::string()) + " |";
      out_.mark(line);
      out_.break_lines(1);
      if (r == 0) {
        std::string rule = "|";
        for (std::size_t c = 0; c < columns; ++c) rule += " --- |";
        out_.mark(rule);
        out_.break_lines(1);
      }
    }
    out_.break_lines(2);
  }

  // Rows of this table only: tables nested in cells are read as cell text.
  void collect_rows(const GumboNode* node, std::vector<std::vector<std::string>>& rows) const {
    const GumboVector* kids = children_of(node);
    for (unsigned i = 0; i < kids->length; ++i) {
      const GumboNode* kid = child(kids, i);
      if (is_element(kid, GUMBO_TAG_THEAD) || is_element(kid, GUMBO_TAG_TBODY) || is_element(kid, GUMBO_TAG_TFOOT)) {
        collect_rows(kid, rows);
      } else if (is_element(kid, GUMBO_TAG_TR)) {
        std::vector<std::string> cells;
        const GumboVector* row = children_of(kid);
        for (unsigned j = 0; j < row->length; ++j) {
          const GumboNode* cell = child(row, j);
          if (!is_element(cell, GUMBO_TAG_TD) && !is_element(cell, GUMBO_TAG_TH)) continue;
          Converter inner(links_, page_chrome_);
          std::string text = collapse(inner.run(cell));
          std::string escaped;
          for (char c : text) {
            if (c == '|') escaped += '\\';
            escaped += c;
          }
          cells.push_back(std::move(escaped));
        }
        if (!cells.empty()) rows.push_back(std::move(cells));
      }
    }
  }

  const Resolver& links_;
  bool page_chrome_;
  Writer out_;
  int list_depth_ = 0;
};

struct Landmarks {
  const GumboNode* title = nullptr;
  const GumboNode* body = nullptr;
  const GumboNode* main = nullptr;
  const GumboNode* base = nullptr;
  std::vector<const GumboNode*> articles;
};

Landmarks find_landmarks(const GumboNode* root) {
  Landmarks found;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_ELEMENT) {
      const GumboTag tag = n->v.element.tag;
      if (tag == GUMBO_TAG_TITLE && !found.title) found.title = n;
      if (tag == GUMBO_TAG_BODY && !found.body) found.body = n;
      if (tag == GUMBO_TAG_BASE && !found.base) found.base = n;
      if (!found.main && (tag == GUMBO_TAG_MAIN || attribute(n, "role") == "main")) found.main = n;
      if (tag == GUMBO_TAG_ARTICLE) found.articles.push_back(n);
      if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_SVG) continue;
    }
    if (const GumboVector* kids = children_of(n)) {
      for (unsigned i = kids->length; i > 0; --i) stack.push_back(child(kids, i - 1));
    }
  }
  return found;
}

// Elements whose text stands on lines of its own in plain text.
bool is_block(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT) return false;
  switch (node->v.element.tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_BODY: return true;
    default: return false;
  }
}

bool left_out_of_text(const GumboNode* node) {
  return is_element(node, GUMBO_TAG_SCRIPT) || is_element(node, GUMBO_TAG_STYLE) || is_element(node, GUMBO_TAG_SVG) ||
         is_element(node, GUMBO_TAG_NOSCRIPT) || node->type == GUMBO_NODE_COMMENT;
}

// Lines joined by line feeds, each one's blanks collapsed, empty ones dropped.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    std::string text = collapse(line);
    if (text.empty()) continue;
    if (!out.empty()) out += '\n';
    out += text;
  }
  return out;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  if (nesting_estimate(html, kMaxParsedNesting) > kMaxParsedNesting) return collapse(plain_text(html));
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  const auto destroy = [options](GumboOutput* output) { gumbo_destroy_output(&options, output); };
  std::unique_ptr<GumboOutput, decltype(destroy)> output(gumbo_parse_with_options(&options, html.data(), html.size()),
                                                         destroy);
  if (!output) return {};
  // An explicit stack, so that deep markup cannot exhaust the call stack; a
  // null entry closes the block element below it.
  std::vector<std::string> lines(1);
  std::vector<const GumboNode*> stack{output->document};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n == nullptr) {
      lines.emplace_back();
      continue;
    }
    if (left_out_of_text(n)) continue;
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      lines.back() += n->v.text.text;
      continue;
    }
    const GumboVector* kids = children_of(n);
    if (!kids) continue;
    if (is_block(n)) {
      lines.emplace_back();
      stack.push_back(nullptr);
    }
    for (unsigned i = kids->length; i > 0; --i) stack.push_back(child(kids, i - 1));
  }
  return join_lines(lines);
}

PageMarkdown html_to_markdown(std::string_view html, std::string_view page_url) {
  PageMarkdown page;
  if (nesting_estimate(html, kMaxParsedNesting) > kMaxParsedNesting) {
    page.markdown = "[the page nests its markup too deeply to lay out; its text follows without structure]\n\n" +
                    collapse(plain_text(html));
    return page;
  }
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // parse errors are of no use here; keeping them costs memory
  const auto destroy = [options](GumboOutput* output) { gumbo_destroy_output(&options, output); };
  std::unique_ptr<GumboOutput, decltype(destroy)> output(gumbo_parse_with_options(&options, html.data(), html.size()),
                                                         destroy);
  if (!output) return page;

  const Landmarks marks = find_landmarks(output->document);
  if (marks.title) page.title = collapse(text_content(marks.title));
  Resolver links(page_url);
  if (marks.base) links.rebase(attribute(marks.base, "href"));

  const GumboNode* root = marks.main;
  if (!root && !marks.articles.empty()) {
    std::size_t longest = 0;
    for (const GumboNode* article : marks.articles) {
      const std::size_t size = collapse(text_content(article)).size();
      if (!root || size > longest) root = article, longest = size;
    }
  }
  const bool whole_page = root == nullptr;
  if (!root) root = marks.body ? marks.body : output->document;
  // Headers are page furniture around a whole body, but content inside a
  // chosen <main> or <article>.
  Converter converter(links, whole_page);
  page.markdown = converter.run(root);
  return page;
}

}  // namespace corvane::content
