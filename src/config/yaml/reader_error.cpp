#include "config/yaml/reader_error.h"

#include <fmt/format.h>

namespace corvane::config {
namespace {

constexpr std::string_view kBadNameStart = "name '";
constexpr std::string_view kBadNameEnd =
    "' must be 1–64 characters of letters, digits, space, '_', '.', '-' with no leading/trailing space";
constexpr std::string_view kDuplicateName = "duplicate name '";

bool is_key(const PathSeg& seg, std::string_view text) { return seg.is_key() && seg.key_text() == text; }

// The key of "missing field `{}`", or empty.
std::string_view missing_key(std::string_view message) {
  constexpr std::string_view start = "missing field `";
  if (!message.starts_with(start) || !message.ends_with("`") || message.size() <= start.size() + 1) return {};
  return message.substr(start.size(), message.size() - start.size() - 1);
}

// "profile", "agent" or "subagent" after the map that holds the entries.
std::string_view kind_word(const KeyPath& path) {
  if (path.empty()) return "name";
  if (is_key(path.back(), "profiles")) return "profile";
  if (is_key(path.back(), "agents")) return "agent";
  if (is_key(path.back(), "subagents")) return "subagent";
  return "name";
}

}  // namespace

// Our reader writes no path prefix or location suffix into its messages, so
// only the path and the wording need adjusting here.
ConfigError reader_error(const ReadFailure& failure, ConfigFileKind file) {
  ConfigError out{file, failure.path, failure.message};
  KeyPath& path = out.path;
  std::string& message = out.message;

  // An unknown key is reported at the record that holds it.
  if (!path.empty() && path.back().is_key() &&
      message.find(fmt::format("unknown field `{}`", path.back().key_text())) != std::string::npos) {
    path.pop_back();
  }

  if (const std::string_view key = missing_key(message); !key.empty()) {
    if (path.empty() && key == "profiles") {
      path.push_back(PathSeg::key("profiles"));
      message = "declare at least one profile — the first one is the default";
    } else if (path.size() == 2 && key == "agents") {
      path.push_back(PathSeg::key("agents"));
      message = "declare at least one agent — the first one is the default";
    }
  } else if (message.starts_with("unknown field `persona`") && path.size() >= 2 &&
             is_key(path[path.size() - 2], "subagents")) {
    message = "subagents have no persona — the prompt is the subagent's whole persona";
  } else if (message.starts_with(kBadNameStart) && message.ends_with(kBadNameEnd) &&
             message.size() >= kBadNameStart.size() + kBadNameEnd.size()) {
    path.push_back(
        PathSeg::key(message.substr(kBadNameStart.size(), message.size() - kBadNameStart.size() - kBadNameEnd.size())));
  } else if (message.size() > kDuplicateName.size() && message.starts_with(kDuplicateName) && message.ends_with("'")) {
    const std::string name = message.substr(kDuplicateName.size(), message.size() - kDuplicateName.size() - 1);
    message = fmt::format("duplicate {} '{}'", kind_word(path), name);
  }
  return out;
}

}  // namespace corvane::config
