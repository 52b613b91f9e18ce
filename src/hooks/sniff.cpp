/*
 * Builds JSON trees from model requests and responses and appends them, one per line, to a file
 * shared by the whole process. init_from_env or init opens the file and raises an atomic flag;
 * disarm lowers the flag and closes the file. The id passed to request_record and response_record
 * ties a pair together, and take_id hands such ids out. write_record cuts long texts, serializes
 * the tree and takes the sink's mutex just for the append.
 */
#include "hooks/sniff.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "util/file.h"
#include "util/json/pull_reader.h"
#include "util/json/text_writer.h"
#include "util/json/tree_writer.h"
#include "util/timestamp.h"
#include "util/utf8.h"

namespace corvane::hooks::sniff {

namespace {

using util::json::Value;

constexpr std::string_view kTarget = "corvane::sniff";

struct Sink {
  std::mutex mu;
  std::optional<util::Fd> file;  // guarded by mu
  std::filesystem::path path;    // guarded by mu
  bool failed = false;           // a write failed and was reported; guarded by mu
};

Sink& sink() {
  static Sink s;
  return s;
}

// Kept outside the mutex so that enabled() costs one atomic load. It is a first filter:
// write_record looks at Sink::file again under the lock.
std::atomic<bool> g_enabled{false};
std::atomic<std::uint64_t> g_next_id{1};

Value text(std::string_view s) { return Value{std::string(s)}; }
Value number(std::uint64_t n) { return Value{n}; }
Value object(Value::Object members) { return Value{std::move(members)}; }

Value text_part(std::string_view s) { return object({{"type", text("text")}, {"text", text(s)}}); }

Value image_part(const llm::Image& image) {
  return object({{"type", text("image")}, {"media_type", text(image.media_type)}, {"data", text(image.data)}});
}

Value part_json(const llm::UserContent& part) {
  if (const auto* t = std::get_if<llm::Text>(&part)) return text_part(t->text);
  if (const auto* image = std::get_if<llm::Image>(&part)) return image_part(*image);
  // A tool result is expected here; std::get throws for another alternative, so a new kind of user
  // content needs its own branch above.
  const auto& result = std::get<llm::ToolResult>(part);
  Value::Array content;
  for (const auto& p : result.content) {
    if (const auto* t = std::get_if<llm::Text>(&p)) {
      content.push_back(text_part(t->text));
    } else {
      content.push_back(image_part(std::get<llm::Image>(p)));
    }
  }
  return object({{"type", text("tool_result")}, {"id", text(result.id)}, {"content", Value{std::move(content)}}});
}

std::string_view kind_name(llm::ReasoningItem::Kind kind) {
  switch (kind) {
    case llm::ReasoningItem::Kind::Text: return "text";
    case llm::ReasoningItem::Kind::Summary: return "summary";
    case llm::ReasoningItem::Kind::Encrypted: return "encrypted";
    case llm::ReasoningItem::Kind::Redacted: return "redacted";
  }
  return "text";
}

Value part_json(const llm::AssistantContent& part) {
  if (const auto* t = std::get_if<llm::Text>(&part)) return text_part(t->text);
  if (const auto* call = std::get_if<llm::ToolCall>(&part)) {
    Value::Object members{{"type", text("tool_call")},
                          {"id", text(call->id)},
                          {"name", text(call->name)},
                          {"arguments", text(call->arguments)}};
    return object(std::move(members));
  }
  const auto& reasoning = std::get<llm::Reasoning>(part);
  Value::Array items;
  for (const auto& item : reasoning.items) {
    Value::Object members{{"kind", text(kind_name(item.kind))}, {"text", text(item.text)}};
    if (item.signature) members.emplace_back("signature", text(*item.signature));
    items.push_back(object(std::move(members)));
  }
  Value::Object members{{"type", text("reasoning")}};
  if (reasoning.id) members.emplace_back("id", text(*reasoning.id));
  members.emplace_back("items", Value{std::move(items)});
  return object(std::move(members));
}

template <class Parts>
Value parts_json(const Parts& parts) {
  Value::Array out;
  out.reserve(parts.size());
  for (const auto& part : parts) out.push_back(part_json(part));
  return Value{std::move(out)};
}

// "2025-01-02T03:04:05.678Z".
std::string utc_millis(util::Timestamp at) {
  // Offset 0 matches the fixed Z. The division drops the rest instead of rounding: 678999999 ns
  // gives 678, so a fourth digit cannot appear.
  const util::CivilTime t = util::to_civil(at, 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     t.nanos / 1000000);
}

Value record(std::uint64_t id, std::string_view dir, std::string_view lane, const std::optional<WireLabel>& label,
             Value payload) {
  // Objects keep their members in the order given, so the ascending keys of a line rest on this
  // list; a new key goes in at its sorted place. Without a label, model and provider are present
  // as null.
  return object({{"dir", text(dir)},
                 {"id", number(id)},
                 {"kind", text("logical")},
                 {"lane", text(lane)},
                 {"model", label ? text(label->model) : Value{}},
                 {"payload", std::move(payload)},
                 {"provider", label ? text(label->provider) : Value{}},
                 {"ts", text(utc_millis(util::Timestamp::now()))}});
}

// Skips UTF-8 continuation bytes (10xxxxxx), so a character counts once, at its lead byte: "é" is
// C3 A9 and counts 1.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The byte length of the first `chars` characters.
std::size_t prefix_bytes(std::string_view s, std::size_t chars) {
  // Returns the offset of the lead byte after the last character kept, so a cut does not split a
  // character. In "ééééé" the lead bytes are at 0, 2, 4, 6 and 8; with `chars` 3, three have been
  // seen at 6, and 6 is returned.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == chars) return i;
      ++seen;
    }
  }
  return s.size();
}

void truncate_text(std::string& s, std::size_t limit) {
  if (s.size() <= limit) return;  // bytes bound the characters from above
  // Counted before the cut because the marker reports the full length. The marker comes on top of
  // the limit, so a second pass would cut the text again and report the shortened length.
  const std::size_t count = char_count(s);
  if (count <= limit) return;
  s.resize(prefix_bytes(s, limit));
  s += fmt::format("…[corvane-sniff: truncated, kept {} of {} chars]", limit, count);
}

}  // namespace

void init_from_env() {
  const char* value = std::getenv("CORVANE_SNIFF");
  if (value == nullptr || *value == '\0' || !util::is_valid_utf8(value)) {
    disarm();
    return;
  }
  init(value);
}

void init(const std::filesystem::path& path) {
  auto file = util::open_append(path, 0600);
  Sink& s = sink();
  if (!file) {
    // A failed open also ends a capture already running: the flag drops first to turn new records
    // away, then the old file is closed under the lock.
    g_enabled.store(false);
    {
      std::lock_guard lock(s.mu);
      s.file.reset();
    }
    log::warn(kTarget, "CORVANE_SNIFF: could not open sniff file; sniffing stays off path={} error={}",
              util::display_path(path), file.error().message());
    return;
  }
  {
    std::lock_guard lock(s.mu);
    s.file = std::move(*file);
    s.path = path;
    s.failed = false;
  }
  // Raised after the file is stored; the other way round, a record could pass the enabled() test
  // and find no file.
  g_enabled.store(true);
  log::info(kTarget, "CORVANE_SNIFF armed (logical LLM call capture) path={}", util::display_path(path));
}

void disarm() {
  g_enabled.store(false);
  Sink& s = sink();
  // Waiting for the mutex lets a record being written finish before its file is closed.
  std::lock_guard lock(s.mu);
  s.file.reset();
}

bool enabled() { return g_enabled.load(std::memory_order_relaxed); }

std::uint64_t take_id() { return g_next_id.fetch_add(1); }

Value message_json(const llm::Message& message) {
  if (const auto* user = message.as_user()) {
    return object({{"role", text("user")}, {"content", parts_json(user->content)}});
  }
  return object({{"role", text("assistant")}, {"content", parts_json(message.as_assistant()->content)}});
}

Value request_record(std::uint64_t id, std::string_view lane, const std::optional<WireLabel>& label,
                     const llm::Message& prompt, std::span<const llm::Message> history) {
  Value::Array messages;
  messages.reserve(history.size());
  for (const auto& m : history) messages.push_back(message_json(m));
  return record(id, "req", lane, label,
                object({{"history", Value{std::move(messages)}}, {"prompt", message_json(prompt)}}));
}

Value response_record(std::uint64_t id, std::string_view lane, const std::optional<WireLabel>& label,
                      const llm::CompletionResponse& response, Value usage) {
  // A body that does not parse becomes an error object, so the choice and usage are still
  // recorded.
  auto raw = util::json::parse_value(response.raw);
  Value raw_value = raw ? std::move(*raw) : object({{"corvane-sniff-error", text(raw.error().to_string())}});
  return record(
      id, "res", lane, label,
      object({{"choice", parts_json(response.choice)}, {"raw", std::move(raw_value)}, {"usage", std::move(usage)}}));
}

Value usage_json(const llm::Usage& usage) {
  return object({{"input_tokens", number(usage.input_tokens)},
                 {"output_tokens", number(usage.output_tokens)},
                 {"total_tokens", number(usage.total_tokens)},
                 {"cache_read_input_tokens", number(usage.cache_read_input_tokens)},
                 {"cache_creation_input_tokens", number(usage.cache_creation_input_tokens)}});
}

void truncate_in_place(Value& root, std::size_t limit) {
  // Without recursion: a body read back may nest as deep as the reader allows.
  std::vector<Value*> pending{&root};
  // Each pass takes one value off the stack and pushes its children. The pointers stay valid
  // because the walk changes strings alone and resizes no array or object. Numbers and nulls match
  // no branch.
  while (!pending.empty()) {
    Value* v = pending.back();
    pending.pop_back();
    if (auto* s = std::get_if<std::string>(&v->data)) {
      truncate_text(*s, limit);
    } else if (auto* array = std::get_if<Value::Array>(&v->data)) {
      for (auto& e : *array) pending.push_back(&e);
    } else if (auto* members = std::get_if<Value::Object>(&v->data)) {
      for (auto& [key, e] : *members) pending.push_back(&e);
    }
  }
}

void write_record(Value record) {
  if (!enabled()) return;
  // Cutting and serializing work on this call's own value before the lock is taken, so other
  // writers wait for the append alone.
  truncate_in_place(record, kTruncateChars);
  std::string line;
  util::json::Out out(line, util::json::Layout::Compact);
  util::json::write_tree(out, record);
  if (out.failure()) {
    log::warn(kTarget, "CORVANE_SNIFF: record failed to serialize; dropped error={}", *out.failure());
    return;
  }
  // JSON escapes line breaks inside strings, so this newline is the one that ends the record.
  line += '\n';
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  // disarm() or a failed init() may have closed the file since the enabled() test.
  if (!s.file) return;
  // The append stands in the initializer, so it runs even after an earlier failure; `failed` just
  // silences further warnings until init() clears it.
  if (auto written = util::append_all(*s.file, line, s.path); !written && !s.failed) {
    s.failed = true;
    log::warn(kTarget, "CORVANE_SNIFF: write failed; further failures are silent error={}", written.error().message());
  }
}

}  // namespace corvane::hooks::sniff
