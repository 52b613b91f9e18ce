/*
 * Turns trees into JSON text by walking them with an explicit stack of open containers and handing
 * each value to an Out, which decides commas, indents and escapes. The write_compact and
 * write_pretty functions collect a string of their own, while write_tree feeds the caller's Out.
 * Both walks share one loop: write the current value, then close the innermost container or step
 * to its next child.
 */
#include "util/json/tree_writer.h"

#include <cmath>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json/value.h"

namespace corvane::util::json {
namespace {

// Without recursion: a tree nested deeper than the stack could hold is
// written like any other. A frame is an open container and its next child.
template <class Json>
void write_value(Out& out, const Json& root) {
  using Type = typename Json::value_t;
  struct Frame {
    const Json* node;
    typename Json::const_iterator next;
  };
  std::vector<Frame> open;
  const Json* v = &root;
  // For {"a":[1]}, round one opens the object, writes the key and picks the array; round two opens
  // the array and picks 1; round three writes 1 and closes the array; round four closes the
  // object; round five finds no open frame and returns.
  for (;;) {
    if (v != nullptr) {
      switch (v->type()) {
        case Type::null:
        // A discarded value, which a failed parse gives, is written as null too.
        case Type::discarded: out.null(); break;
        case Type::boolean: out.boolean(v->template get<bool>()); break;
        case Type::number_integer: out.number(v->template get<std::int64_t>()); break;
        case Type::number_unsigned: out.number(v->template get<std::uint64_t>()); break;
        case Type::number_float: out.number(v->template get<double>()); break;
        case Type::string: out.string(v->template get_ref<const std::string&>()); break;
        // JSON has no binary type, so the bytes 1 and 255 become the array [1,255]; no frame is
        // needed, as they have no children.
        case Type::binary:
          out.begin_array();
          for (const auto byte : v->get_binary()) out.number(byte);
          out.end_array();
          break;
        case Type::array:
          out.begin_array();
          open.push_back({v, v->cbegin()});
          break;
        case Type::object:
          out.begin_object();
          open.push_back({v, v->cbegin()});
          break;
      }
      v = nullptr;
    }
    if (open.empty()) return;
    Frame& top = open.back();
    if (top.next == top.node->cend()) {
      if (top.node->is_array()) {
        out.end_array();
      } else {
        out.end_object();
      }
      open.pop_back();
      continue;
    }
    if (top.node->is_object()) out.key(top.next.key());
    v = &*top.next;
    // Moves on before the child is written: a child that is a container pushes a frame, which may
    // move the stack and leave `top` dangling. `v` points into the tree, so it stays good.
    ++top.next;
  }
}

void write_buffered(Out& out, const Value& root) {
  struct Frame {
    const Value* node;
    std::size_t next;
  };
  std::vector<Frame> open;
  const Value* v = &root;
  for (;;) {
    if (v != nullptr) {
      std::visit(
          [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::monostate>) {
              out.null();
            } else if constexpr (std::is_same_v<X, bool>) {
              out.boolean(x);
            } else if constexpr (std::is_same_v<X, std::string>) {
              out.string(x);
            } else if constexpr (std::is_same_v<X, Value::Array>) {
              out.begin_array();
              open.push_back({v, 0});
            } else if constexpr (std::is_same_v<X, Value::Object>) {
              out.begin_object();
              open.push_back({v, 0});
            } else {
              // Takes each alternative not named above, so a new kind of Value lands here unless
              // it gets its own branch.
              out.number(x);
            }
          },
          v->data);
      v = nullptr;
    }
    if (open.empty()) return;
    Frame& top = open.back();
    if (const auto* array = std::get_if<Value::Array>(&top.node->data)) {
      if (top.next == array->size()) {
        out.end_array();
        open.pop_back();
      } else {
        v = &(*array)[top.next++];
      }
    } else {
      // Only arrays and objects get a frame, so what is not an array here must be an object.
      const auto& object = std::get<Value::Object>(top.node->data);
      if (top.next == object.size()) {
        out.end_object();
        open.pop_back();
      } else {
        const auto& [key, value] = object[top.next++];
        out.key(key);
        v = &value;
      }
    }
  }
}

template <class Json>
std::string text_of(const Json& value, Layout layout) {
  std::string text;
  Out out(text, layout);
  write_value(out, value);
  return text;
}

}  // namespace

std::string write_compact(const nlohmann::ordered_json& value) { return text_of(value, Layout::Compact); }
std::string write_pretty(const nlohmann::ordered_json& value) { return text_of(value, Layout::Pretty); }
std::string write_compact(const nlohmann::json& value) { return text_of(value, Layout::Compact); }
std::string write_pretty(const nlohmann::json& value) { return text_of(value, Layout::Pretty); }

// A writer over a sink is not flushed here, so the caller can write more around the tree and must
// flush at the end.
void write_tree(Out& out, const nlohmann::ordered_json& value) { write_value(out, value); }
void write_tree(Out& out, const nlohmann::json& value) { write_value(out, value); }
void write_tree(Out& out, const Value& value) { write_buffered(out, value); }

// Out writes NaN and infinities as null, so the text no longer shows them; the tree has to be
// asked. Children are visited last first, which does not matter for a yes or no.
bool has_non_finite(const nlohmann::ordered_json& value) {
  // Without recursion, as the writer.
  std::vector<const nlohmann::ordered_json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::ordered_json* v = pending.back();
    pending.pop_back();
    if (v->is_number_float() && !std::isfinite(v->get<double>())) return true;
    if (v->is_array() || v->is_object()) {
      for (const auto& e : *v) pending.push_back(&e);
    }
  }
  return false;
}

}  // namespace corvane::util::json
