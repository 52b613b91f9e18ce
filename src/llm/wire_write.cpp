/*
 * Builds request bodies as JSON text, letting the caller's extra parameters override or extend the
 * body's own members. A BodyWriter opens the top-level object on construction, members are written
 * through it, and finish() adds the leftover parameters and closes the object. Items that a
 * message's memo already holds as text are spliced in raw, so the code here places the commas
 * around such text itself. gathered_body() ties the finished pieces to the memos they refer to, so
 * that both live equally long.
 */
#include "llm/wire_write.h"

#include <algorithm>
#include <variant>

#include "llm/tool_definition.h"
#include "log/log.h"
#include "util/json/pull_reader.h"

namespace corvane::llm::detail {

namespace {
constexpr std::string_view kLogTarget = "corvane::llm::request";
}  // namespace

// A parameter tree that is absent or not an object leaves extra_ null, which the other methods
// read as having no parameters. extra_ points into the tree without owning it, so the tree must
// outlive the writer.
BodyWriter::BodyWriter(std::string& text, const util::json::SharedTree<Json>& extra)
    : out_(text, util::json::Layout::Compact), extra_(extra && extra->is_object() ? &*extra : nullptr) {
  out_.begin_object();
}

BodyWriter::BodyWriter(util::json::ReferringPieces& pieces, const util::json::SharedTree<Json>& extra)
    : out_(pieces, util::json::Layout::Compact), extra_(extra && extra->is_object() ? &*extra : nullptr) {
  out_.begin_object();
}

const Json* BodyWriter::extra_member(std::string_view key) {
  if (extra_ == nullptr) return nullptr;
  auto it = extra_->find(key);
  if (it == extra_->end()) return nullptr;
  // Noting the key here is what makes finish() skip it; otherwise a replaced member would appear
  // twice in the object.
  written_.emplace_back(key);
  return &*it;
}

void BodyWriter::finish() {
  if (extra_ != nullptr) {
    for (const auto& [key, value] : extra_->items()) {
      // With parameters {"a": 1, "b": 2} and a body that has already written "a" through member(),
      // only "b" is added here.
      if (std::ranges::find(written_, key) != written_.end()) continue;
      out_.key(key);
      util::json::write_tree(out_, value);
    }
  }
  out_.end_object();
  out_.flush();
  // gathered_body() reads this flag so as not to close the object a second time when its callback
  // has already called finish().
  finished_ = true;
}

namespace {

// The text the message's memo holds for `encoding`; none when it holds none.
std::optional<std::string_view> memo_text(const Message& message, const void* encoding) {
  return message.memo ? message.memo->text(encoding, [](std::string&) { return false; }) : std::nullopt;
}

}  // namespace

void write_memoized(util::json::Out& out, const Message& message, const void* encoding,
                    const std::function<void(util::json::Out&)>& write) {
  const std::optional<std::string_view> items = memo_text(message, encoding);
  if (!items) {
    write(out);
    return;
  }
  // An empty text differs from none: the memo knows that this message yields no items, so not even
  // a comma may go out.
  if (items->empty()) return;
  // Raw text bypasses the writer's own separators, so the comma after an earlier item has to be
  // put in by hand.
  if (out.has_items()) out.raw(",");
  out.raw(*items);
}

std::shared_ptr<const net::GatheredBody> gathered_body(std::span<const Message> messages,
                                                       const util::json::SharedTree<Json>& extra,
                                                       const std::function<void(BodyWriter&)>& write) {
  // The text refers to bytes owned by the memos, so one shared object holds both and neither can
  // go before the other.
  struct Kept {
    util::json::ReferringPieces text;
    std::vector<std::shared_ptr<WireMemo>> memos;
  };
  auto kept = std::make_shared<Kept>();
  for (const auto& message : messages) {
    if (message.memo) kept->memos.push_back(message.memo);
  }
  {
    // The inner scope ends the writer before the text is measured and its views are taken.
    BodyWriter body(kept->text, extra);
    write(body);
    if (!body.finished()) body.finish();
  }
  // Of a 10000 byte body with 9000 bytes referred to, the log reports 1000 as written for it.
  const std::size_t size = kept->text.size(), referred = kept->text.referred();
  log::debug(kLogTarget, "request body of {} bytes: {} written for it, {} sent from kept history as it lies", size,
             size - referred, referred);
  auto out = std::make_shared<net::GatheredBody>();
  // The views point into the Kept object. Moving the shared pointer afterwards leaves that object
  // where it is, so they stay valid for as long as `keep` holds it.
  out->pieces = kept->text.views();
  out->keep = std::move(kept);
  return out;
}

void reserve_for_memos(std::string& body, std::span<const Message> messages, const void* encoding) {
  std::size_t bytes = 0;
  for (const auto& message : messages) {
    // The extra byte is for the comma beside the items.
    if (const auto items = memo_text(message, encoding)) bytes += items->size() + 1;
  }
  // Two memos of 100 and 200 bytes reserve 302 bytes plus 64 KiB for the rest of the body. Without
  // any memo text the string is left to grow as usual.
  if (bytes != 0) body.reserve(bytes + (std::size_t{64} << 10));
}

bool write_history_items(std::span<const Message> history, std::string& items,
                         const std::function<void(util::json::Out&, const Message&)>& write) {
  // Writing goes to a scratch array first, so `items` is untouched when the writer fails.
  std::string text;
  util::json::Out out(text, util::json::Layout::Compact);
  out.begin_array();
  for (const auto& message : history) write(out, message);
  out.end_array();
  if (out.failure()) return false;
  // The items alone, without the brackets around them.
  const std::string_view inside = std::string_view(text).substr(1, text.size() - 2);
  // No items leave "[]", whose inside is empty: that is a success, and returning here avoids a
  // stray comma.
  if (inside.empty()) return true;
  items.reserve(items.size() + 1 + inside.size());
  // Items "A" already there and new ones "B,C" become "A,B,C".
  if (!items.empty()) items += ',';
  items += inside;
  return true;
}

void write_arguments_object(util::json::Out& out, std::string_view arguments) {
  auto value = util::json::parse_value(arguments);
  // Valid JSON of another kind, such as [1,2], also ends up as an empty object.
  if (value && std::holds_alternative<util::json::Value::Object>(value->data)) {
    util::json::write_tree(out, *value);
  } else {
    out.begin_object();
    out.end_object();
  }
}

void write_function_tools(util::json::Out& out, const ToolDefinitions& tools) {
  out.begin_array();
  for (const auto& tool : tools) {
    out.begin_object();
    out.key("type");
    out.string("function");
    out.key("function");
    out.begin_object();
    out.key("name");
    out.string(tool.name);
    out.key("description");
    out.string(tool.description);
    out.key("parameters");
    util::json::write_tree(out, tool.parameters);
    out.end_object();
    out.end_object();
  }
  out.end_array();
}

void write_system_message(util::json::Out& out, std::string_view preamble) {
  out.begin_object();
  out.key("role");
  out.string("system");
  out.key("content");
  out.string(preamble);
  out.end_object();
}

void string_or_null(util::json::Out& out, std::string_view text) {
  if (text.empty()) {
    out.null();
  } else {
    out.string(text);
  }
}

}  // namespace corvane::llm::detail
