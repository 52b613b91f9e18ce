#include "config/yaml/yaml_write.h"

#include <yaml.h>

#include <memory>
#include <string_view>

namespace corvane::config {
namespace {

int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

yaml_char_t* chars(const std::string& text) {
  // libyaml copies what it is given; the casts only satisfy its signatures.
  return reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str()));
}

yaml_char_t* tag_of(const Node& node) { return node.tag.empty() ? nullptr : chars(node.tag); }

// libyaml writes a local tag ("!x") and a core one as a short form whose
// text may not hold a flow indicator when read, though it writes one there
// unescaped: such a tag would make a file that no longer reads. Other tags
// are written whole between "!<" and ">", where those are allowed.
bool writable_tag(std::string_view tag) {
  constexpr std::string_view kCore = "tag:yaml.org,2002:";
  std::string_view shorthand;
  if (tag.starts_with('!')) {
    shorthand = tag.substr(1);
  } else if (tag.starts_with(kCore)) {
    shorthand = tag.substr(kCore.size());
  }
  return shorthand.find_first_of(",[]{}") == std::string_view::npos;
}

class Writer {
 public:
  Writer() {
    ok_ = yaml_emitter_initialize(&emitter_) != 0;
    if (!ok_) return;
    yaml_emitter_set_output(&emitter_, append_output, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, -1);  // never fold long lines
  }
  ~Writer() { yaml_emitter_delete(&emitter_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::expected<std::string, std::string> write(const Node& root) {
    if (!ok_) return std::unexpected(std::string("cannot start the YAML writer"));
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    if (!emit(event)) return failure();
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    if (!emit(event)) return failure();
    if (!node(root)) return failure();
    yaml_document_end_event_initialize(&event, 1);
    if (!emit(event)) return failure();
    yaml_stream_end_event_initialize(&event);
    if (!emit(event)) return failure();
    if (!yaml_emitter_flush(&emitter_)) return failure();
    return std::move(out_);
  }

 private:
  bool emit(yaml_event_t& event) { return yaml_emitter_emit(&emitter_, &event) != 0; }

  bool node(const Node& n) {
    yaml_event_t event;
    const int implicit = n.tag.empty() ? 1 : 0;
    if (n.truncated || n.kind == Node::Kind::Cut) {
      problem_ = "the YAML tree is incomplete";
      return false;
    }
    if (!writable_tag(n.tag)) {
      problem_ = "the tag " + n.tag + " cannot be written back";
      return false;
    }
    switch (n.kind) {
      case Node::Kind::Scalar: return scalar(n);
      case Node::Kind::Sequence:
        yaml_sequence_start_event_initialize(&event, nullptr, tag_of(n), implicit, YAML_BLOCK_SEQUENCE_STYLE);
        if (!emit(event)) return false;
        for (const auto& item : n.items) {
          if (!node(*item)) return false;
        }
        yaml_sequence_end_event_initialize(&event);
        return emit(event);
      case Node::Kind::Mapping:
        yaml_mapping_start_event_initialize(&event, nullptr, tag_of(n), implicit, YAML_BLOCK_MAPPING_STYLE);
        if (!emit(event)) return false;
        for (const auto& [key, value] : n.pairs) {
          if (!node(*key) || !node(*value)) return false;
        }
        yaml_mapping_end_event_initialize(&event);
        return emit(event);
      case Node::Kind::Cut: return false;
    }
    return false;
  }

  bool scalar(const Node& n) {
    yaml_event_t event;
    int plain_implicit = 0;
    int quoted_implicit = 0;
    yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE;
    if (!n.tag.empty()) {
      // The tag says what it is; a quoted or block text stays out of plain
      // style, where an empty one would read as an empty value (found by the
      // configuration fuzz target).
      if (n.plain) {
        style = YAML_PLAIN_SCALAR_STYLE;
      } else {
        style = n.text.find('\n') != std::string::npos ? YAML_LITERAL_SCALAR_STYLE : YAML_SINGLE_QUOTED_SCALAR_STYLE;
      }
    } else if (n.plain) {
      // Plain where the text allows it, so it resolves as before; a text that
      // cannot be written plain was a string anyway.
      plain_implicit = quoted_implicit = 1;
      style = YAML_PLAIN_SCALAR_STYLE;
    } else {
      // Quoted (or a block) so that "123" or "true" stays text.
      quoted_implicit = 1;
      if (n.text.find('\n') != std::string::npos) style = YAML_LITERAL_SCALAR_STYLE;
    }
    if (!yaml_scalar_event_initialize(&event, nullptr, tag_of(n), chars(n.text), static_cast<int>(n.text.size()),
                                      plain_implicit, quoted_implicit, style)) {
      problem_ = "a scalar is not valid UTF-8";
      return false;
    }
    return emit(event);
  }

  std::unexpected<std::string> failure() const {
    if (!problem_.empty()) return std::unexpected(problem_);
    return std::unexpected(std::string(emitter_.problem ? emitter_.problem : "the YAML writer failed"));
  }

  yaml_emitter_t emitter_{};
  bool ok_ = false;
  std::string out_;
  std::string problem_;
};

}  // namespace

std::expected<std::string, std::string> write_yaml(const Node& root) { return Writer().write(root); }

}  // namespace corvane::config
