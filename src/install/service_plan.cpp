#include "install/service_plan.h"

#include <fmt/format.h>

#include "util/ip_address.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::install {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Line feeds, carriage returns, tabs, NUL and every other C0 or DEL byte:
// any of them would end or bend the unit line.
bool has_control(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::expected<void, std::string> check_value(std::string_view what, std::string_view text) {
  if (!util::is_valid_utf8(text)) return std::unexpected(fmt::format("{} is not valid UTF-8", what));
  if (has_control(text)) {
    return std::unexpected(fmt::format("{} {} holds a control character or line break", what, util::debug_quote(text)));
  }
  return {};
}

// Splits the ExecStart value into words, undoing quote_unit_argument.
std::vector<std::string> exec_words(std::string_view value) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < value.size()) {
    while (i < value.size() && blank(value[i])) ++i;
    if (i >= value.size()) break;
    std::string word;
    bool quoted = false;
    while (i < value.size() && (quoted || !blank(value[i]))) {
      const char c = value[i];
      if (c == '"') {
        quoted = !quoted;
        ++i;
      } else if (c == '\\' && i + 1 < value.size()) {
        word += value[i + 1];
        i += 2;
      } else if ((c == '%' || c == '$') && i + 1 < value.size() && value[i + 1] == c) {
        word += c;
        i += 2;
      } else {
        word += c;
        ++i;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

std::string PlanError::to_string() const {
  return fmt::format("refusing to plan a service on non-loopback {}: a token is required (set --token or "
                     "CORVANE_WEB_TOKEN)",
                     bind.to_string());
}

std::expected<ServicePlan, PlanError> ServicePlan::make(std::filesystem::path exe, config::SocketAddress bind,
                                                        std::optional<std::string> token) {
  const bool counts = token && !util::trim_whitespace(*token).empty();
  if (!config::is_loopback(bind) && !counts) return std::unexpected(PlanError{std::move(bind)});
  return ServicePlan{std::move(exe), std::move(bind), std::move(token), {}, true, false};
}

ServicePlan ServicePlan::with_tls_names(std::vector<std::string> names) const {
  ServicePlan out = *this;
  out.tls_names = std::move(names);
  return out;
}

std::vector<std::string> ServicePlan::argv() const {
  std::vector<std::string> out{exe.string()};
  if (pass_bind) {
    out.emplace_back("--bind");
    out.push_back(bind.to_string());
  }
  if (tls) {
    out.emplace_back("--tls");
    for (const auto& name : tls_names) {
      out.emplace_back("--tls-name");
      out.push_back(name);
    }
  }
  return out;
}

std::expected<void, std::string> check_tls_name(std::string_view name) {
  if (util::parse_ip_address(name)) return {};
  std::string_view rest = name;
  if (rest.starts_with("*.")) rest.remove_prefix(2);
  const auto bad = [&] {
    return std::unexpected(fmt::format("TLS name {} is neither a DNS name nor an IP address", util::debug_quote(name)));
  };
  if (rest.empty() || name.size() > 253) return bad();
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return bad();
    for (char c : label) {
      if (!is_label_char(c)) return bad();
    }
    if (dot == std::string_view::npos) return {};
    rest.remove_prefix(dot + 1);
  }
}

std::string quote_unit_argument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    switch (c) {
      case '\\':
      case '"':
        out += '\\';
        out += c;
        break;
      case '%':  // a specifier otherwise
        out += "%%";
        break;
      case '$':  // an environment variable otherwise
        out += "$$";
        break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::expected<std::string, std::string> render_unit(const ServicePlan& plan) {
  if (auto ok = check_value("the program path", plan.exe.native()); !ok) return std::unexpected(ok.error());
  if (plan.tls) {
    for (const auto& name : plan.tls_names) {
      if (auto ok = check_value("TLS name", name); !ok) return std::unexpected(ok.error());
      if (auto ok = check_tls_name(name); !ok) return std::unexpected(ok.error());
    }
  }
  std::string exec;
  for (const auto& argument : plan.argv()) {
    if (!exec.empty()) exec += ' ';
    exec += quote_unit_argument(argument);
  }
  return fmt::format("[Unit]\n"
                     "Description=Corvane agent (web UI)\n"
                     "After=network-online.target\n"
                     "\n"
                     "[Service]\n"
                     "Type=simple\n"
                     "Environment=CORVANE_NO_OPEN=1\n"
                     "ExecStart={}\n"
                     "Restart=on-failure\n"
                     "RestartSec=5\n"
                     "\n"
                     "[Install]\n"
                     "WantedBy=default.target\n",
                     exec);
}

ExecStartFacts read_exec_start(std::string_view unit_text) {
  ExecStartFacts facts;
  std::size_t start = 0;
  while (start <= unit_text.size()) {
    const std::size_t end = unit_text.find('\n', start);
    const std::string_view line = util::trim_whitespace(
        unit_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (line.starts_with("ExecStart=")) {
      const auto words = exec_words(util::trim_whitespace(line.substr(10)));
      if (!words.empty() && !words.front().empty()) facts.exec = std::filesystem::path(words.front());
      for (std::size_t i = 1; i < words.size(); ++i) facts.tls = facts.tls || words[i] == "--tls";
      return facts;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return facts;
}

}  // namespace corvane::install
