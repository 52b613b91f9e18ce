// The record in "index.json": the summaries of a conversation directory and
// the fingerprint of the file names they were taken from. Plain value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "storage/conversation.h"
#include "util/json/codecs.h"
#include "util/json/id_time_codecs.h"
#include "util/uuid.h"

namespace corvane::storage {

struct ConversationIndex {
  static constexpr std::uint32_t kVersion = 2;  // any other version is not trusted

  std::uint32_t version = kVersion;
  std::string fingerprint;  // empty when known to be incomplete
  std::map<util::Uuid, ConversationSummary> entries;

  [[nodiscard]] bool operator==(const ConversationIndex&) const = default;
};

// SHA-256 over the names in byte order, each followed by a line feed, as
// 64 lower-case hex digits.
[[nodiscard]] std::string fingerprint_names(std::vector<std::string> names);

// The index file's bytes: compact JSON written straight from the records,
// entries keyed by id in id order.
[[nodiscard]] std::string to_compact_json(const ConversationIndex& index);
// The whole text: one value, then only blanks.
[[nodiscard]] util::json::Result<ConversationIndex> parse_index(std::string_view text);

// The index file's bytes kept entry by entry, so that a change of one
// entry writes only that entry's text: text() of the entries put is
// to_compact_json of an index with those entries, byte for byte.
class IndexText {
 public:
  explicit IndexText(const ConversationIndex& index);

  void put(const util::Uuid& id, const ConversationSummary& summary);
  void erase(const util::Uuid& id);
  [[nodiscard]] std::string text(std::uint32_t version, std::string_view fingerprint) const;

 private:
  std::map<util::Uuid, std::string> entries_;  // each `"{id}":{summary}`
  std::size_t size_ = 0;                       // of all entries' texts
};

}  // namespace corvane::storage

namespace corvane::util::json {
template <>
struct Codec<storage::ConversationIndex> : Described<storage::ConversationIndex> {};
extern template struct Described<storage::ConversationIndex>;
}  // namespace corvane::util::json
