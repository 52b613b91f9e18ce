#include "storage/conversation_index.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>


namespace corvane::storage {

std::string fingerprint_names(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Hashing in memory fails only when allocation does; an empty result then
  // never matches a stored fingerprint, which costs one rebuild.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  for (const auto& name : names) {
    if (EVP_DigestUpdate(ctx.get(), name.data(), name.size()) != 1 || EVP_DigestUpdate(ctx.get(), "\n", 1) != 1) {
      return {};
    }
  }
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return {};
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

nlohmann::ordered_json to_json(const ConversationIndex& index) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  for (const auto& [id, summary] : index.entries) entries[id.to_string()] = to_json(summary);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = index.version;
  out["fingerprint"] = index.fingerprint;
  out["entries"] = std::move(entries);
  return out;
}

util::json::Result<ConversationIndex> parse_index(std::string_view text) {
  return util::json::read_text(text, &util::json::read<ConversationIndex>);
}

}  // namespace corvane::storage

namespace corvane::util::json {

using storage::ConversationIndex;
using storage::ConversationSummary;

Result<ConversationIndex> Codec<ConversationIndex>::read(Reader& reader) {
  ConversationIndex index;
  const auto read_entries = [](Reader& r) -> Result<std::map<Uuid, ConversationSummary>> {
    std::map<Uuid, ConversationSummary> out;
    TRY(r.map("a map", [&](MapAccess& access) -> Result<void> {
      while (auto key = TRY(access.next_key())) {
        auto id = Uuid::parse(*key);
        if (!id) return std::unexpected(custom("UUID parsing failed: " + id.error().message));
        Reader* value = TRY(access.value());
        out.insert_or_assign(*id, TRY(json::read<ConversationSummary>(*value)));
      }
      return {};
    }));
    return out;
  };
  StructReader s("struct ConversationIndex");
  s.required("version", index.version)
      .required("fingerprint", index.fingerprint)
      .required("entries", index.entries, read_entries);
  TRY(s.read(reader));
  return index;
}

}  // namespace corvane::util::json
