#include "storage/thinking_block.h"

#include <array>

#include "storage/json_support.h"

namespace corvane::storage {

nlohmann::ordered_json to_json(const ThinkingBlock& block) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (block.kind == ThinkingBlock::Kind::Thinking) {
    out["kind"] = "thinking";
    out["text"] = block.text;
    out["signature"] = block.signature;
  } else {
    out["kind"] = "redacted";
    out["data"] = block.data;
  }
  return out;
}

}  // namespace corvane::storage

namespace corvane::util::json {

Result<storage::ThinkingBlock> Codec<storage::ThinkingBlock>::read(Reader& reader) {
  using storage::ThinkingBlock;
  static constexpr std::array<std::string_view, 2> kKinds{"thinking", "redacted"};
  auto tagged = TRY(read_tagged(reader, "kind", "internally tagged enum ThinkingBlock", kKinds));
  ValueReader fields(tagged.content);
  ThinkingBlock block;
  if (tagged.variant == 0) {
    StructReader s("struct variant ThinkingBlock::Thinking");
    s.required("text", block.text).required("signature", block.signature);
    TRY(storage::located(reader, s.read(fields)));
  } else {
    block.kind = ThinkingBlock::Kind::Redacted;
    StructReader s("struct variant ThinkingBlock::Redacted");
    s.required("data", block.data);
    TRY(storage::located(reader, s.read(fields)));
  }
  return block;
}

}  // namespace corvane::util::json
