#include "agent/submission.h"

#include <fmt/format.h>

#include "util/text.h"

namespace corvane::agent {

namespace {

constexpr std::string_view kInlineData =
    "inline data: images are no longer supported — reload the page and attach the file again";

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool valid_token(std::string_view token) {
  if (const auto scheme = token.find("://"); scheme != std::string_view::npos) {
    const std::string_view before = token.substr(0, scheme);
    return ascii_iequal(before, "http") || ascii_iequal(before, "https");
  }
  return token.starts_with('/') || token.starts_with('~') || token.starts_with("./") ||
         token.find('/') != std::string_view::npos || token.find('\\') != std::string_view::npos;
}

}  // namespace

std::variant<ImageTokens, std::string> parse_image_tokens(std::string_view text) {
  constexpr std::string_view kOpen = "[img:";
  ImageTokens out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(']', open + kOpen.size());
    if (close == std::string_view::npos) break;  // the rest stays as it is
    const std::string_view token = util::trim_whitespace(text.substr(open + kOpen.size(), close - open - kOpen.size()));
    if (token.starts_with("data:")) return std::string(kInlineData);
    if (token.empty() || !valid_token(token)) {
      return fmt::format("invalid [img:] token: {} (expected a path or http(s) URL)", token);
    }
    out.text.append(text.substr(at, open - at));
    out.tokens.emplace_back(token);
    at = close + 1;
  }
  out.text.append(text.substr(at));
  return out;
}

std::optional<SelectSubmission> classify_select(std::string_view trimmed) {
  if (trimmed.size() < 6) return std::nullopt;
  bool profile = false;
  std::string_view rest;
  if (trimmed.size() >= 8 && trimmed.starts_with("/profile")) {
    profile = true;
    rest = trimmed.substr(8);
  } else if (trimmed.starts_with("/agent")) {
    rest = trimmed.substr(6);
  } else {
    return std::nullopt;
  }
  if (!rest.empty() && util::whitespace_length(rest) == 0) return std::nullopt;
  const std::string_view name = util::trim_whitespace(rest);
  if (name.empty()) {
    if (profile) return SelectSubmission{SelectSubmission::ListProfiles{}};
    return SelectSubmission{SelectSubmission::ListAgents{}};
  }
  if (profile) return SelectSubmission{SelectSubmission::Profile{std::string(name)}};
  return SelectSubmission{SelectSubmission::Agent{std::string(name)}};
}

Submission classify_submission(std::string_view text) {
  const std::string_view t = util::trim_whitespace(text);
  if (t == "/stop") return Submission{Submission::Stop{}};
  if (t == "/pause") return Submission{Submission::Pause{}};
  if (t == "/resume") return Submission{Submission::Resume{}};
  if (auto select = classify_select(t)) return Submission{Submission::Select{std::move(*select)}};
  if (t.size() > 6 && t.starts_with("/model") && util::whitespace_length(t.substr(6)) > 0) {
    const std::string_view alias = util::trim_whitespace(t.substr(6));
    if (!alias.empty()) return Submission{Submission::ModelSwitch{std::string(alias)}};
  }
  if (!text.empty() && text.front() == '/') return Submission{Submission::Command{std::string(text)}};
  auto parsed = parse_image_tokens(text);
  if (auto* error = std::get_if<std::string>(&parsed)) return Submission{Submission::AttachError{std::move(*error)}};
  auto& found = std::get<ImageTokens>(parsed);
  if (found.tokens.empty()) return Submission{Submission::Message{std::string(text), {}}};
  return Submission{Submission::Message{std::string(util::trim_whitespace(found.text)), std::move(found.tokens)}};
}

}  // namespace corvane::agent
