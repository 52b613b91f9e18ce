#include "ui/tool_summary.h"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json/field_table.h"
#include "util/json/tree_writer.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::ui {
namespace {

namespace json = util::json;

// How the results that stand in for a shell command a stop cut short begin:
// an interrupted call's and a call skipped after a stop request.
constexpr std::string_view kInterruptedMark = "INTERRUPTED:";
constexpr std::string_view kSkippedMark = "Skipped: stopped by user";

// Byte index just past the character that starts at `index`.
std::size_t next_char(std::string_view text, std::size_t index) {
  ++index;
  while (index < text.size() && !util::is_char_boundary(text, index)) ++index;
  return index;
}

// Byte length of the first `count` characters (all of the text when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t index = 0;
  for (std::size_t n = 0; n < count && index < text.size(); ++n) index = next_char(text, index);
  return index;
}

// Lines split at line feeds, a carriage return before a feed dropped with
// it; a final feed makes no empty last line, and an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

// The first `count` lines, each shortened to `max_chars`, joined by `separator`.
std::string join_first(const std::vector<std::string_view>& lines, std::size_t count, std::size_t max_chars,
                       std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
    if (i > 0) out += separator;
    out += truncate_line(lines[i], max_chars);
  }
  return out;
}

// The parsed arguments with object keys in byte order, the last of a
// repeated key winning, as a sorted map holds them.
nlohmann::json sorted(const json::Value& value) {
  struct Convert {
    nlohmann::json operator()(std::monostate) const { return nullptr; }
    nlohmann::json operator()(bool b) const { return b; }
    nlohmann::json operator()(std::uint64_t n) const { return n; }
    nlohmann::json operator()(std::int64_t n) const { return n; }
    nlohmann::json operator()(double n) const { return n; }
    nlohmann::json operator()(const std::string& s) const { return s; }
    nlohmann::json operator()(const json::Value::Array& items) const {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : items) out.push_back(sorted(item));
      return out;
    }
    nlohmann::json operator()(const json::Value::Object& members) const {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, member] : members) out[key] = sorted(member);
      return out;
    }
  };
  return std::visit(Convert{}, value.data);
}

std::string argument_text(const nlohmann::json& value) {
  if (value.is_string()) return truncate_line(value.get_ref<const std::string&>(), 60);
  if (value.is_array() || value.is_object()) return truncate_line(json::write_compact(value), 40);
  return json::write_compact(value);  // null, a boolean or a number
}

// The "purpose" (else "thought") text the model gave, when non-empty.
std::optional<std::string> intent_of(const nlohmann::json& args) {
  for (const char* key : {"purpose", "thought"}) {
    const auto it = args.find(key);
    if (it != args.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

std::string call_line(std::string_view tool_name, const nlohmann::json& args) {
  std::string pairs;
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      if (key == "purpose" || key == "thought") continue;
      if (!pairs.empty()) pairs += ", ";
      pairs += fmt::format("{}={}", key, argument_text(value));
    }
  }
  return fmt::format("🔧 {}({})", tool_name, pairs);
}

// The image tool's output read leniently: only `image_ref` matters.
struct ViewImageOutput {
  std::optional<json::Value> data;
  std::optional<json::Value> parts;
  std::optional<storage::ImageRef> image_ref;
};
constexpr auto kViewImageOutput =
    json::fields("struct ViewImageOutput", json::optional_field("data", &ViewImageOutput::data),
                 json::optional_field("parts", &ViewImageOutput::parts),
                 json::optional_field("image_ref", &ViewImageOutput::image_ref));

std::optional<storage::ImageRef> image_ref_of(std::string_view result) {
  auto output =
      json::read_text(result, [](json::Reader& reader) { return json::read_record(reader, kViewImageOutput); });
  return output ? output->image_ref : std::nullopt;
}

std::string lines_summary(const std::vector<std::string_view>& lines) {
  if (lines.size() <= 3) return join_first(lines, lines.size(), 60, "\n");
  return fmt::format("{}\n... [{} lines truncated]", join_first(lines, 3, 60, "\n"), lines.size() - 3);
}

// The last word of a line, split at blanks.
std::string_view last_word(std::string_view line) {
  line = util::trim_whitespace(line);
  const std::size_t blank = line.find_last_of(" \t\v\f\r");
  return blank == std::string_view::npos ? line : line.substr(blank + 1);
}

}  // namespace

std::string truncate_line(std::string_view text, std::size_t max_chars) {
  const std::size_t whole = prefix_bytes(text, max_chars);
  if (whole == text.size()) return std::string(text);
  if (max_chars < 3) return std::string(text.substr(0, whole));
  return std::string(text.substr(0, prefix_bytes(text, max_chars - 3))) + "...";
}

std::string tool_call_summary(std::string_view tool_name, std::string_view args) {
  if (tool_name == "think") return "🤔 Thinking...";
  auto parsed = json::parse_value(args);
  if (!parsed) return fmt::format("🔧 {}({})", tool_name, truncate_line(args, 150));
  const nlohmann::json value = sorted(*parsed);
  std::string line = call_line(tool_name, value);
  if (!value.is_object()) return line;
  if (auto intent = intent_of(value)) return fmt::format("💭 {}\n{}", *intent, line);
  return line;
}

std::string format_bash_result(std::string_view result) {
  const auto lines = split_lines(result);
  // A command that a stop ended, or kept from starting, never reported an
  // exit: the row shows what the model was told rather than a success.
  if (result.starts_with(kInterruptedMark) || result.starts_with(kSkippedMark)) {
    return "⏹ " + truncate_line(lines.front(), 150);
  }
  std::string_view code = "0";
  for (std::string_view line : lines) {
    if (line.starts_with("Exit code:")) {
      code = last_word(line);
      break;
    }
  }

  enum class Section { None, Stdout, Stderr } section = Section::None;
  std::vector<std::string_view> stdout_lines;
  std::vector<std::string_view> stderr_lines;
  for (std::string_view line : lines) {
    if (line.starts_with("STDOUT:")) {
      section = Section::Stdout;
    } else if (line.starts_with("STDERR:")) {
      section = Section::Stderr;
    } else if (line.starts_with("Exit code:") || line.starts_with("Full output saved")) {
      section = Section::None;
    } else if (section == Section::Stdout) {
      stdout_lines.push_back(line);
    } else if (section == Section::Stderr) {
      stderr_lines.push_back(line);
    }
  }

  std::string out = fmt::format("{} Exit {}", code == "0" ? "✅" : "❌", code);
  if (!stdout_lines.empty()) out += " | " + join_first(stdout_lines, 2, 60, " | ");
  if (!stderr_lines.empty()) out += " | ⚠️ " + truncate_line(stderr_lines.front(), 50);
  const std::size_t total = stdout_lines.size() + stderr_lines.size();
  if (total > 3) out += fmt::format(" ... [{} more lines]", total - 3);
  return out;
}

ResultSummary tool_result_summary(std::string_view tool_name, std::string_view result) {
  if (tool_name == "bash") return {format_bash_result(result), std::nullopt};
  if (tool_name == "view_image") {
    auto image = image_ref_of(result);
    std::string content = image ? fmt::format("🖼 {}", image->display_name) : "🖼 image";
    return {std::move(content), std::move(image)};
  }
  const auto lines = split_lines(result);
  const std::size_t n = lines.size();
  if (tool_name == "file_read") {
    std::string out = fmt::format("📄 {} lines\n{}", n, join_first(lines, 3, 60, "\n"));
    if (n >= 4) out += fmt::format("\n... [{} more lines]", n - 3);
    return {std::move(out), std::nullopt};
  }
  if (tool_name == "list_directory") {
    std::string out = fmt::format("📁 {} entries\n{}", n, join_first(lines, 3, 60, ", "));
    if (n >= 4) out += fmt::format("\n... [{} more]", n - 3);
    return {std::move(out), std::nullopt};
  }
  if (tool_name == "web_search") {
    std::string out = join_first(lines, 3, 60, "\n");
    if (n >= 4) out += fmt::format("\n... [{} more results]", n - 3);
    return {std::move(out), std::nullopt};
  }
  return {lines_summary(lines), std::nullopt};
}

}  // namespace corvane::ui
