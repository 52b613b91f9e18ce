/*
 * Turns a conversation index into compact JSON and back, and keeps the encoded entries apart so
 * that one changed summary costs one new encoding. IndexText fills its map through put; text then
 * encodes an index without entries and splices the kept texts into it. The result matches
 * to_compact_json because both paths share the field table, the summary codec and the id order of
 * a std::map, so a change to one path has to keep the other in step.
 */
#include "storage/conversation_index.h"

#include <algorithm>

#include "util/json/field_table.h"
#include "util/sha256.h"

namespace corvane::storage {

std::string fingerprint_names(std::vector<std::string> names) {
  // Sorting makes the listing order irrelevant. The line feed keeps name boundaries apart: "ab",
  // "c" hashes "ab\nc\n", while "a", "bc" hashes "a\nbc\n".
  std::sort(names.begin(), names.end());
  util::Sha256 hash;
  for (const auto& name : names) {
    hash.add(name);
    hash.add("\n");
  }
  return hash.hex();
}

std::string to_compact_json(const ConversationIndex& index) {
  return util::json::to_text(index, util::json::Layout::Compact);
}

util::json::Result<ConversationIndex> parse_index(std::string_view text) {
  return util::json::read_text(text, &util::json::read<ConversationIndex>);
}

namespace {

// The member as the entries object holds it: an object of that one
// member, without its braces.
std::string entry_text(const util::Uuid& id, const ConversationSummary& summary) {
  // Writing a whole object lets Out do the quoting and the colon; the outer braces are cut off
  // afterwards, so {"k":{}} with 8 bytes leaves the 6 bytes "k":{}.
  std::string text;
  util::json::Out out(text, util::json::Layout::Compact);
  out.begin_object();
  out.key(id.to_string());
  util::json::write(out, summary);
  out.end_object();
  return text.substr(1, text.size() - 2);
}

}  // namespace

IndexText::IndexText(const ConversationIndex& index) {
  for (const auto& [id, summary] : index.entries) put(id, summary);
}

void IndexText::put(const util::Uuid& id, const ConversationSummary& summary) {
  // A new id starts with an empty text, so nothing is subtracted. For a known id the old length
  // comes off first: 300 bytes replaced by 320 raise size_ by 20.
  std::string& text = entries_[id];
  size_ -= text.size();
  text = entry_text(id, summary);
  size_ += text.size();
}

void IndexText::erase(const util::Uuid& id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  size_ -= it->second.size();
  entries_.erase(it);
}

std::string IndexText::text(std::uint32_t version, std::string_view fingerprint) const {
  // The index without entries ends in "{}}": the entries go between the braces.
  ConversationIndex head;
  head.version = version;
  head.fingerprint = std::string(fingerprint);
  std::string out = to_compact_json(head);
  const std::string tail = out.substr(out.size() - 2);
  out.resize(out.size() - 2);
  // entries_.size() is room for the commas, one more than needed: three entries take two.
  out.reserve(out.size() + size_ + entries_.size() + tail.size());
  bool first = true;
  for (const auto& [id, text] : entries_) {
    if (!first) out += ',';
    first = false;
    out += text;
  }
  out += tail;
  return out;
}

}  // namespace corvane::storage

namespace corvane::util::json {
namespace {

using storage::ConversationIndex;
using storage::ConversationSummary;

// Summaries keyed by their id's text.
struct Entries {
  using Map = std::map<Uuid, ConversationSummary>;
  static Result<Map> read(Reader& reader) {
    Map out;
    TRY(reader.map("a map", [&](MapAccess& access) -> Result<void> {
      while (auto key = TRY(access.next_key())) {
        auto id = Uuid::parse(*key);
        if (!id) return std::unexpected(custom("UUID parsing failed: " + id.error().message));
        Reader* value = TRY(access.value());
        // A repeated id keeps the last summary. Ids are compared parsed, so two spellings of one
        // UUID are one entry.
        out.insert_or_assign(*id, TRY(json::read<ConversationSummary>(*value)));
      }
      return {};
    }));
    return out;
  }
  static void write(Out& out, const Map& entries) {
    out.begin_object();
    for (const auto& [id, summary] : entries) {
      out.key(id.to_string());
      json::write(out, summary);
    }
    out.end_object();
  }
};

}  // namespace

// Fields are written in this order. "entries" must stay last, since IndexText::text cuts the final
// two braces to insert there.
template <>
inline constexpr auto kFields<ConversationIndex> =
    fields("struct ConversationIndex", field("version", &ConversationIndex::version),
           field("fingerprint", &ConversationIndex::fingerprint),
           field("entries", &ConversationIndex::entries).with(Entries{}));
template struct Described<ConversationIndex>;

}  // namespace corvane::util::json
