/*
 * Converts messages to JSON objects and back, with the "role" key telling which variant an object
 * holds. For writing, to_json visits the variant with Writer, which adds the keys in a fixed order
 * and leaves out those whose value is absent or the usual one. For reading, Codec<Message>::read
 * finds the role, then hands the remaining fields to read_variant_fields. The two directions share
 * no field table, so a key renamed or added in one must be changed in the other, and a key Writer
 * may omit must not be required by the reader.
 */
#include "storage/message.h"

#include <array>

#include "storage/json_support.h"

namespace corvane::storage {
namespace {

using nlohmann::ordered_json;

// The keys every variant but Summary shares, in their place in the order.
void put_compacted_and_source(ordered_json& out, bool compacted, const MessageSource& source) {
  // An uncompacted message from a human gets neither key, so the reader has to accept their
  // absence as these usual values.
  if (compacted) out["compacted"] = true;
  if (!source.is_human()) out["source"] = to_json(source);
}

void put_thinking(ordered_json& out, const std::vector<ThinkingBlock>& thinking) {
  if (!thinking.empty()) out["thinking"] = array_of(thinking);
}

// Holds a reference, so the const call operators can still fill the caller's object. std::visit
// needs an overload for each alternative, so a new kind of message does not compile until it is
// handled here.
struct Writer {
  ordered_json& out;

  void operator()(const Message::User& m) const {
    // ordered_json keeps keys in the order they are first assigned, so the order of these
    // statements is the order in the output, with the role in front.
    out["role"] = "User";
    out["content"] = m.content;
    if (!m.attachments.empty()) out["attachments"] = array_of(m.attachments);
    put_compacted_and_source(out, m.compacted, m.source);
    out["timestamp"] = util::format_rfc3339_utc(m.timestamp);
  }
  void operator()(const Message::Assistant& m) const {
    out["role"] = "Assistant";
    out["content"] = m.content;
    put_compacted_and_source(out, m.compacted, m.source);
    put_thinking(out, m.thinking);
    out["timestamp"] = util::format_rfc3339_utc(m.timestamp);
    // Tests whether an id is present, not its value, so an id of 0 is written.
    if (m.response_id) out["response_id"] = *m.response_id;
  }
  void operator()(const Message::ToolCall& m) const {
    out["role"] = "ToolCall";
    out["tool_name"] = m.tool_name;
    out["arguments"] = m.arguments;
    // An empty call_id is written as an empty string, and just a missing one drops the key, so the
    // two stay distinct.
    if (m.call_id) out["call_id"] = *m.call_id;
    put_compacted_and_source(out, m.compacted, m.source);
    put_thinking(out, m.thinking);
    out["timestamp"] = util::format_rfc3339_utc(m.timestamp);
    if (m.response_id) out["response_id"] = *m.response_id;
  }
  void operator()(const Message::ToolResult& m) const {
    out["role"] = "ToolResult";
    out["tool_name"] = m.tool_name;
    out["arguments"] = m.arguments;
    out["result"] = m.result;
    if (m.call_id) out["call_id"] = *m.call_id;
    put_compacted_and_source(out, m.compacted, m.source);
    out["timestamp"] = util::format_rfc3339_utc(m.timestamp);
  }
  void operator()(const Message::Summary& m) const {
    out["role"] = "Summary";
    out["content"] = m.content;
    out["timestamp"] = util::format_rfc3339_utc(m.timestamp);
  }
};

}  // namespace

ordered_json to_json(const Message& message) {
  ordered_json out = ordered_json::object();
  std::visit(Writer{out}, message.value);
  return out;
}

}  // namespace corvane::storage

namespace corvane::util::json {
namespace {

using storage::Message;

// The position of a name here is the variant number that read_variant_fields switches on:
// "ToolCall" is 2 and lands in case 2. Reordering the names without the cases would read one
// kind's fields as another's.
constexpr std::array<std::string_view, 5> kRoles{"User", "Assistant", "ToolCall", "ToolResult", "Summary"};

// Fields in declaration order; which of them may be missing follows the
// stored form: call_id is absent when missing from an object but needed in
// the array form, response_id may be missing from either.
Result<Message> read_variant_fields(std::size_t variant, Reader& fields) {
  switch (variant) {
    case 0: {
      Message::User m;
      StructReader s("struct variant Message::User");
      s.required("content", m.content)
          .defaulted("attachments", m.attachments)
          .defaulted("compacted", m.compacted)
          .defaulted("source", m.source)
          .required("timestamp", m.timestamp);
      // On an error TRY leaves the function here, so a partly filled message is not returned.
      TRY(s.read(fields));
      return Message{std::move(m)};
    }
    case 1: {
      Message::Assistant m;
      StructReader s("struct variant Message::Assistant");
      s.required("content", m.content)
          .defaulted("compacted", m.compacted)
          .defaulted("source", m.source)
          .defaulted("thinking", m.thinking)
          .required("timestamp", m.timestamp)
          .defaulted("response_id", m.response_id);
      TRY(s.read(fields));
      return Message{std::move(m)};
    }
    case 2: {
      Message::ToolCall m;
      StructReader s("struct variant Message::ToolCall");
      s.required("tool_name", m.tool_name)
          .required("arguments", m.arguments)
          .optional("call_id", m.call_id)
          .defaulted("compacted", m.compacted)
          .defaulted("source", m.source)
          .defaulted("thinking", m.thinking)
          .required("timestamp", m.timestamp)
          .defaulted("response_id", m.response_id);
      TRY(s.read(fields));
      return Message{std::move(m)};
    }
    case 3: {
      Message::ToolResult m;
      StructReader s("struct variant Message::ToolResult");
      s.required("tool_name", m.tool_name)
          .required("arguments", m.arguments)
          .required("result", m.result)
          .optional("call_id", m.call_id)
          .defaulted("compacted", m.compacted)
          .defaulted("source", m.source)
          .required("timestamp", m.timestamp);
      TRY(s.read(fields));
      return Message{std::move(m)};
    }
    // Takes index 4, "Summary", and any higher one, so a role added to kRoles without its own case
    // would be read as a Summary.
    default: {
      Message::Summary m;
      StructReader s("struct variant Message::Summary");
      s.required("content", m.content).required("timestamp", m.timestamp);
      TRY(s.read(fields));
      return Message{std::move(m)};
    }
  }
}

}  // namespace

Result<Message> Codec<Message>::read(Reader& reader) {
  // The role decides which fields to expect, so the record is buffered first and its fields are
  // read from that buffer afterwards.
  auto tagged = TRY(read_tagged(reader, "role", "internally tagged enum Message", kRoles));
  ValueReader fields(tagged.content);
  // These errors arise in the buffer, not in reader's input, so located gives them a position
  // there; a bad timestamp is reported just after the message's closing bracket.
  return storage::located(reader, read_variant_fields(tagged.variant, fields));
}

}  // namespace corvane::util::json
