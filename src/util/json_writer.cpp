#include "util/json_writer.h"

#include <cmath>

#include "util/field_texts.h"
#include "util/utf8.h"

namespace corvane::util::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_quoted(std::string& out, std::string_view text) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = decode_lossy(text);
    text = repaired;
  }
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

template <class Json>
class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  void write(const Json& v) {
    using Type = typename Json::value_t;
    switch (v.type()) {
      case Type::null:
      case Type::discarded: out_ += "null"; break;
      case Type::boolean: out_ += v.template get<bool>() ? "true" : "false"; break;
      case Type::number_integer: out_ += std::to_string(v.template get<std::int64_t>()); break;
      case Type::number_unsigned: out_ += std::to_string(v.template get<std::uint64_t>()); break;
      case Type::number_float: {
        const double d = v.template get<double>();
        out_ += std::isfinite(d) ? format_float(d) : "null";
        break;
      }
      case Type::string: append_quoted(out_, v.template get_ref<const std::string&>()); break;
      case Type::binary: {
        open('[');
        bool first = true;
        for (const auto byte : v.get_binary()) {
          item(first);
          out_ += std::to_string(byte);
        }
        close(']', !first);
        break;
      }
      case Type::array: {
        open('[');
        bool first = true;
        for (const auto& e : v) {
          item(first);
          write(e);
        }
        close(']', !first);
        break;
      }
      case Type::object: {
        open('{');
        bool first = true;
        for (const auto& [key, e] : v.items()) {
          item(first);
          append_quoted(out_, key);
          out_ += pretty_ ? ": " : ":";
          write(e);
        }
        close('}', !first);
        break;
      }
    }
  }

 private:
  void open(char bracket) {
    out_ += bracket;
    ++depth_;
  }
  void item(bool& first) {
    if (!first) out_ += ',';
    first = false;
    if (pretty_) indent();
  }
  void close(char bracket, bool had_items) {
    --depth_;
    if (pretty_ && had_items) indent();
    out_ += bracket;
  }
  void indent() {
    out_ += '\n';
    out_.append(2 * depth_, ' ');
  }

  std::string& out_;
  bool pretty_;
  std::size_t depth_ = 0;
};

template <class Json>
std::string write(const Json& value, bool pretty) {
  std::string out;
  Writer<Json>(out, pretty).write(value);
  return out;
}

}  // namespace

std::string write_compact(const nlohmann::ordered_json& value) { return write(value, false); }
std::string write_pretty(const nlohmann::ordered_json& value) { return write(value, true); }
std::string write_compact(const nlohmann::json& value) { return write(value, false); }
std::string write_pretty(const nlohmann::json& value) { return write(value, true); }

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

bool has_non_finite(const nlohmann::ordered_json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_array() || value.is_object()) {
    for (const auto& e : value) {
      if (has_non_finite(e)) return true;
    }
  }
  return false;
}

}  // namespace corvane::util::json
