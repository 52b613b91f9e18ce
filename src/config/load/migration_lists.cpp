/*
 * Queries and trims lists in YAML node trees and writes trees back as text through libyaml. Names
 * and keys are compared through text_of, so a scalar matches only if it reads as a string; a plain
 * true or 5 matches no name. Trees passed in are left unchanged: removal builds a new list node.
 * The helpers that show keys to the user fall back on the YAML writer for keys that are not text.
 */
#include "config/load/migration_lists.h"

#include <yaml.h>

#include <algorithm>
#include <expected>
#include <memory>
#include <variant>

#include "config/yaml/reader.h"
#include "util/field_texts.h"
#include "util/text.h"

namespace corvane::config::migrate {
namespace {

// The value under a text key of a mapping, or nullptr.
const Node* value_at(const Node& map, std::string_view key) {
  if (map.kind != Node::Kind::Mapping) return nullptr;
  // With duplicate keys the first one wins. A key that is not text gives nullopt, which equals no
  // string, not even an empty one.
  for (const auto& [k, v] : map.pairs) {
    if (text_of(*k) == key) return v.get();
  }
  return nullptr;
}

bool holds_text(const Node& list, std::string_view name) {
  return std::any_of(list.items.begin(), list.items.end(), [&](const NodePtr& item) { return text_of(*item) == name; });
}

// ---- Writing a node as YAML -------------------------------------------------

class Emitter {
 public:
  Emitter() {
    ok_ = yaml_emitter_initialize(&emitter_) != 0;
    if (!ok_) return;
    // libyaml keeps this pointer to out_ and writes through it later, so the object must stay
    // where it is; that is why copying is deleted below.
    yaml_emitter_set_output(&emitter_, &Emitter::append, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    // A negative width turns off line folding, so long text is not broken across lines.
    yaml_emitter_set_width(&emitter_, -1);
  }
  ~Emitter() {
    if (ok_) yaml_emitter_delete(&emitter_);
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // The whole document, or why libyaml refused it.
  std::expected<std::string, std::string> document(const Node& node) {
    yaml_event_t event;
    // The chain stops at the first step that fails. yaml_emitter_emit takes over the event even
    // when it fails, so one variable serves all events and none is deleted here. out_ is not
    // cleared, so an Emitter is good for one document.
    const bool done = ok_ && yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING) && emit(event) &&
                      yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1) && emit(event) &&
                      node_events(node) && yaml_document_end_event_initialize(&event, 1) && emit(event) &&
                      yaml_stream_end_event_initialize(&event) && emit(event) && yaml_emitter_flush(&emitter_);
    if (done) return out_;
    // libyaml's own reason comes first; without one, either a node was refused or the emitter
    // never started.
    if (ok_ && emitter_.problem) return std::unexpected(std::string(emitter_.problem));
    return std::unexpected(std::string(ok_ ? "a value could not be written" : "the YAML writer could not start"));
  }

 private:
  static int append(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    // Any result but 1 would make libyaml report a write error.
    return 1;
  }

  bool emit(yaml_event_t& event) { return yaml_emitter_emit(&emitter_, &event) != 0; }

  static yaml_char_t* chars(const std::string& text) {
    // libyaml's signatures take non-const text, but the event initializers copy it, so the node's
    // string is not modified.
    return reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str()));
  }

  // A scalar that reads as null, a boolean or a number is written in its
  // canonical form; text that would read as one of those gets quotes.
  bool scalar(const Node& node) {
    const util::Unexpected found = found_in(node);
    std::string text = node.text;
    bool plain_ok = true;
    if (std::holds_alternative<util::Unexpected::Unit>(found.what)) {
      text = "null";
    } else if (const auto* b = std::get_if<util::Unexpected::Bool>(&found.what)) {
      text = b->value ? "true" : "false";
    } else if (const auto* u = std::get_if<util::Unexpected::Unsigned>(&found.what)) {
      text = std::to_string(u->value);
    } else if (const auto* s = std::get_if<util::Unexpected::Signed>(&found.what)) {
      text = std::to_string(s->value);
    } else if (const auto* f = std::get_if<util::Unexpected::Float>(&found.what)) {
      text = util::format_float(f->value);
      // YAML spells these values with a leading dot; a plain NaN or inf would read back as text.
      if (text == "NaN") text = ".nan";
      if (text == "inf") text = ".inf";
      if (text == "-inf") text = "-.inf";
    } else {
      // Text: plain only where it reads back as the same text.
      Node probe;
      // The probe asks how the text would read without quotes. For a quoted 'true' it finds a
      // boolean, so plain style is ruled out and the quotes stay.
      probe.kind = Node::Kind::Scalar;
      probe.text = text;
      probe.plain = true;
      plain_ok = std::holds_alternative<util::Unexpected::Str>(found_in(probe).what);
    }
    const bool tagged = !node.tag.empty();
    yaml_event_t event;
    // With both implicit flags at 0 the tag is written out. Without a tag, the quoted form must
    // stay allowed, since libyaml refuses a scalar that has neither a tag nor an implicit flag.
    return yaml_scalar_event_initialize(&event, nullptr, tagged ? chars(node.tag) : nullptr, chars(text),
                                        static_cast<int>(text.size()), tagged ? 0 : plain_ok, tagged ? 0 : 1,
                                        YAML_ANY_SCALAR_STYLE) &&
           emit(event);
  }

  bool node_events(const Node& node) {
    const bool tagged = !node.tag.empty();
    yaml_char_t* tag = tagged ? chars(node.tag) : nullptr;
    yaml_event_t event;
    switch (node.kind) {
      case Node::Kind::Scalar: return scalar(node);
      case Node::Kind::Sequence:
        if (!yaml_sequence_start_event_initialize(&event, nullptr, tag, !tagged, YAML_ANY_SEQUENCE_STYLE) ||
            !emit(event)) {
          return false;
        }
        for (const NodePtr& item : node.items) {
          if (!node_events(*item)) return false;
        }
        return yaml_sequence_end_event_initialize(&event) && emit(event);
      case Node::Kind::Mapping:
        if (!yaml_mapping_start_event_initialize(&event, nullptr, tag, !tagged, YAML_ANY_MAPPING_STYLE) ||
            !emit(event)) {
          return false;
        }
        // libyaml tells keys from values only by their alternation, so each pair must be emitted
        // as key, then value.
        for (const auto& [key, value] : node.pairs) {
          if (!node_events(*key) || !node_events(*value)) return false;
        }
        return yaml_mapping_end_event_initialize(&event) && emit(event);
      // A cut node fails the whole document instead of leaving a silent gap in it.
      case Node::Kind::Cut: return false;
    }
    return false;
  }

  yaml_emitter_t emitter_{};
  bool ok_ = false;
  std::string out_;
};

}  // namespace

std::optional<std::string_view> text_of(const Node& node) {
  if (!node.is_scalar() || !std::holds_alternative<util::Unexpected::Str>(found_in(node).what)) return std::nullopt;
  // The view points into the node and is valid only as long as the node's text is.
  return node.text;
}

NodePtr remove_from_list(const Node& sequence, std::string_view name) {
  // The copy keeps the list's tag and other fields, and the kept items are shared with the
  // original, not cloned.
  auto out = std::make_shared<Node>(sequence);
  out->items.clear();
  // Both start at 1 for the list itself. Keeping items of size 1 and 3 with heights 1 and 2 gives
  // size 5 and height 3.
  out->size = 1;
  out->height = 1;
  for (const NodePtr& item : sequence.items) {
    if (text_of(*item) == name) continue;
    out->items.push_back(item);
    out->size += item->size;
    out->height = std::max(out->height, item->height + 1);
  }
  return out;
}

bool filter_allows(const Node& filter, std::string_view name) {
  // Only a real boolean false switches everything off; a quoted "false" is text and is passed
  // over.
  if (const Node* enabled = value_at(filter, "enabled")) {
    const auto found = found_in(*enabled);
    if (const auto* b = std::get_if<util::Unexpected::Bool>(&found.what); b && !b->value) return false;
  }
  // A non-empty `only` list decides alone: with only [a] and disabled [a], a is allowed and b is
  // not. An empty one falls through to `disabled`.
  if (const Node* only = value_at(filter, "only"); only && only->kind == Node::Kind::Sequence && !only->items.empty()) {
    return holds_text(*only, name);
  }
  if (const Node* disabled = value_at(filter, "disabled"); disabled && disabled->kind == Node::Kind::Sequence) {
    return !holds_text(*disabled, name);
  }
  return true;
}

std::expected<std::string, std::string> write_yaml(const Node& node) { return Emitter().document(node); }

std::string key_text(const Node& node) {
  auto text = write_yaml(node);
  if (!text) return {};
  // A plain 5 may be written as "5\n...\n"; dropping four characters leaves "5\n", and the final
  // trim removes the newline. The view needs `text` to stay alive.
  std::string_view t = *text;
  // A document that is only a plain scalar may end with an explicit end.
  if (t.ends_with("\n...\n")) t.remove_suffix(4);
  if (t.starts_with("--- ")) t.remove_prefix(4);
  return std::string(util::trim_whitespace(t));
}

std::vector<std::string> quoted_keys(const Node& mapping, std::size_t skip) {
  std::vector<std::string> out;
  if (mapping.kind != Node::Kind::Mapping) return out;
  // A skip at or beyond the number of pairs gives an empty list.
  for (std::size_t i = skip; i < mapping.pairs.size(); ++i) {
    const Node& key = *mapping.pairs[i].first;
    const auto text = text_of(key);
    out.push_back("'" + (text ? std::string(*text) : key_text(key)) + "'");
  }
  return out;
}

std::string pipeline_removed_note(std::string_view profile, std::string_view agent) {
  return "profile '" + std::string(profile) + "': pipelines filter removed agent '" + std::string(agent) + "'.";
}

}  // namespace corvane::config::migrate
