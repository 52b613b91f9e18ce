/*
 * Reads one entry of the provider list, and the models inside it, from YAML places into plain
 * structs. Record matches the keys, and the "models" key leads on to the ModelEntry overload. Keys
 * that need more than a plain read bring their own reader: the temperature is narrowed to a float,
 * extra_params is turned into a JSON tree, base_url is normalized, and three window spellings fill
 * one field.
 */
#include "config/profiles/provider_entry.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace corvane::config {
namespace {

constexpr std::string_view kWindow = "context_size";

// Any YAML value as JSON, scalars resolved as everywhere else: numbers
// that JSON cannot hold (.inf, .nan) become null, map keys are texts.
Status read_json(const Place& place, nlohmann::json& out) {
  TRY(place.readable());
  const Node& node = place.node();
  switch (node.kind) {
    case Node::Kind::Sequence:
      out = nlohmann::json::array();
      return for_each_item(place, "any value", [&](const Place& item) -> Status {
        nlohmann::json value;
        TRY(read_json(item, value));
        out.push_back(std::move(value));
        return {};
      });
    case Node::Kind::Mapping:
      out = nlohmann::json::object();
      return for_each_pair(place, "any value", [&](const Node& key, const Node& value) -> Status {
        // YAML allows a sequence or mapping as a key, JSON does not. `{[a]: 1}` fails here under
        // the path of the mapping itself, as there is no text to name the key by.
        if (!key.is_scalar())
          return std::unexpected(place.fail(util::invalid_type(found_in(key), "a string key"), key));
        nlohmann::json read;
        TRY(read_json(place.at_key(key.text, value), read));
        out[key.text] = std::move(read);
        return {};
      });
    case Node::Kind::Scalar:
    case Node::Kind::Cut: break;
  }
  using U = util::Unexpected;
  // The alternative held decides the JSON type: -2 goes in as a signed number, `~` as null, and
  // whatever matches no branch keeps its text as a string.
  const U found = found_in(node);
  if (const auto* b = std::get_if<U::Bool>(&found.what)) out = b->value;
  else if (const auto* u = std::get_if<U::Unsigned>(&found.what)) out = u->value;
  else if (const auto* s = std::get_if<U::Signed>(&found.what)) out = s->value;
  else if (const auto* f = std::get_if<U::Float>(&found.what))
    out = std::isfinite(f->value) ? nlohmann::json(f->value) : nlohmann::json();
  else if (std::holds_alternative<U::Unit>(found.what)) out = nullptr;
  else out = node.text;
  return {};
}

Status read_optional_json(const Place& place, util::json::SharedTree<nlohmann::json>& out) {
  // Null at the top means absent; a null deeper in the tree stays a JSON null.
  if (place.is_null()) {
    out = std::nullopt;
    return {};
  }
  // Filled apart from `out`, so a failure deep in the tree leaves no half-built value behind.
  nlohmann::json value;
  TRY(read_json(place, value));
  out = std::move(value);
  return {};
}

// Read wide, as any number; kept only when a float holds it, since the
// narrowing of a larger value is undefined.
Status read_temperature(const Place& place, std::optional<float>& out) {
  std::optional<double> wide;
  TRY(read_value(place, wide));
  if (!wide) {
    out.reset();
    return {};
  }
  // The isfinite test is needed for NaN, which compares false with everything and would pass the
  // range test. 3.4028234e38 is let through, -3.5e38 is refused by its magnitude.
  if (!std::isfinite(*wide) || std::fabs(*wide) > std::numeric_limits<float>::max()) {
    return std::unexpected(place.fail(fmt::format(
        "must be a finite number within ±3.4028235e38 (a 32-bit float), got {}", util::format_float(*wide))));
  }
  out = static_cast<float>(*wide);
  return {};
}

Status read_base_url(const Place& place, std::optional<std::string>& out) {
  TRY(read_value(place, out));
  // A lone "/" becomes an empty text, which is still present and differs from a missing key.
  if (out) *out = normalize_base_url(*out);
  return {};
}

}  // namespace

Status read_value(const Place& place, ModelEntry& out) {
  // The three spellings share one "seen" flag; a spelling written twice is
  // caught by Record first and renamed below.
  bool window_seen = false;
  const auto window = [&](const Place& value, std::optional<std::uint64_t>& target) -> Status {
    // The path comes from the outer `place`, the model, and the position from the second value.
    // With `context_window: 1, context_size: 2` the failure therefore reads "0.models.0", without
    // a key.
    if (window_seen) return std::unexpected(place.fail(util::duplicate_field(kWindow), value.node()));
    window_seen = true;
    return read_value(value, target);
  };
  // `window` holds references to the flag and to `place`, so the chain has to end in read() within
  // this function.
  auto read = Record(place, "struct ModelEntry")
                  .required("name", out.name)
                  .defaulted("alias", out.alias)
                  .defaulted("max_tokens", out.max_tokens)
                  .defaulted("temperature", out.temperature, read_temperature)
                  .defaulted("extra_params", out.extra_params, read_optional_json)
                  .defaulted("prompt_caching", out.prompt_caching)
                  .defaulted("vision", out.vision)
                  .defaulted("context_size", out.context_size, window)
                  .defaulted("context_window", out.context_size, window)
                  .defaulted("context_window_override", out.context_size, window)
                  .defaulted("preserve_reasoning", out.preserve_reasoning)
                  .defaulted("display_reasoning", out.display_reasoning)
                  .read();
  // Works by comparing whole messages, so it depends on Record building its text with the same
  // duplicate_field. A repeated "context_size" already carries the right name.
  if (!read && (read.error().message == util::duplicate_field("context_window") ||
                read.error().message == util::duplicate_field("context_window_override"))) {
    read.error().message = util::duplicate_field(kWindow);
  }
  return read;
}

// preserve_reasoning is optional here, so null leaves it unset, while the plain bool of a model
// refuses null.
Status read_value(const Place& place, ProviderEntry& out) {
  return Record(place, "struct ProviderEntry")
      .required("name", out.name)
      .required("type", out.type)
      .defaulted("api_key", out.api_key)
      .defaulted("base_url", out.base_url, read_base_url)
      .defaulted("models", out.models)
      .defaulted("preserve_reasoning", out.preserve_reasoning)
      .defaulted("display_reasoning", out.display_reasoning)
      .read();
}

}  // namespace corvane::config
