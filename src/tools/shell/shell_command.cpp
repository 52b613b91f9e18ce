#include "tools/shell/shell_command.h"

namespace corvane::tools::shell {

runtime::SpawnOptions shell_spawn(const ShellKind& shell, const std::string& command,
                                  const std::map<std::string, std::string>& env,
                                  const std::optional<std::filesystem::path>& cwd) {
  runtime::SpawnOptions o;
  o.program = shell.path.string();
  if (shell.is_posix()) {
    o.args = {"-c", command};
  } else {
    o.args = {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", command};
  }
  o.cwd = cwd;
  std::map<std::string, std::string> vars = {{"TERM", "dumb"}, {"PAGER", "cat"}, {"GIT_PAGER", "cat"}};
  for (const auto& [name, value] : env) vars.insert_or_assign(name, value);
  o.env.assign(vars.begin(), vars.end());
  o.io = runtime::SpawnOptions::Io::Pty;
  return o;
}

}  // namespace corvane::tools::shell
