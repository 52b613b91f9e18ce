#include "tools/shell/shell_kind.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "log/log.h"
#include "util/text.h"

namespace corvane::tools::shell {

namespace {

constexpr std::string_view kLog = "corvane::tools::shell";

bool runnable(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, const std::optional<std::string>& path_var) {
  if (!path_var) return std::nullopt;
  std::string_view rest = *path_var;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = std::filesystem::path(dir) / name;
      if (runnable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

bool names_powershell(const std::filesystem::path& p) {
  std::string stem = p.filename().string();
  if (stem.ends_with(".exe")) stem.resize(stem.size() - 4);
  return stem == "pwsh" || stem == "powershell";
}

}  // namespace

std::optional<ShellKind> ShellKind::detect() {
  return detect([](std::string_view name) -> std::optional<std::string> {
    if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
    return std::nullopt;
  });
}

std::optional<ShellKind> ShellKind::detect(const Getenv& getenv, const std::filesystem::path& default_shell) {
  auto fallback = [&]() -> std::optional<ShellKind> {
    if (runnable(default_shell)) return ShellKind{Kind::Posix, default_shell};
    return std::nullopt;
  };
  const auto wanted = getenv("CORVANE_SHELL");
  const std::string_view asked = wanted ? util::trim_whitespace(*wanted) : std::string_view();
  if (asked.empty()) return fallback();

  std::optional<std::filesystem::path> found;
  if (asked.find('/') != std::string_view::npos) {
    if (runnable(std::filesystem::path(asked))) found = std::filesystem::path(asked);
  } else {
    found = find_on_path(asked, getenv("PATH"));
  }
  if (!found) {
    log::warn(kLog, "CORVANE_SHELL names {}, which is not a program that can be run — using {}", asked,
              default_shell.string());
    return fallback();
  }
  return ShellKind{names_powershell(*found) ? Kind::PowerShell : Kind::Posix, *found};
}

std::string no_shell_warning() {
  const std::vector<std::string_view> lines = {
      "⚠ No shell found",
      "",
      "Neither /bin/sh nor the shell named by CORVANE_SHELL can be run,",
      "so the agent works without the bash and bash_bg tools.",
      "Install a POSIX shell, or set CORVANE_SHELL to the path of one",
      "(or to pwsh for PowerShell), then start again.",
  };
  constexpr std::size_t kWidth = 66;  // inner width, in columns
  auto columns = [](std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xc0) != 0x80;
    return n;
  };
  std::string bar;
  for (std::size_t i = 0; i < kWidth + 2; ++i) bar += "─";
  std::string out = "╭" + bar + "╮\n";
  for (auto line : lines) {
    const std::size_t used = columns(line);
    out += "│ " + std::string(line) + std::string(kWidth > used ? kWidth - used : 0, ' ') + " │\n";
  }
  out += "╰" + bar + "╯\n";
  return out;
}

void print_no_shell_warning() {
  const std::string text = no_shell_warning();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace corvane::tools::shell
