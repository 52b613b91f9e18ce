/*
 * Decides what the service unit will run: system() collects the facts about this machine, and
 * build_plan_for_install combines them with the command's options. The address and token are
 * settled first, then the binary, and ServicePlan::make accepts or refuses the three together
 * before the TLS settings are added. A note goes with the plan whenever the installed copy could
 * not be used.
 */
#include "install/install_plan.h"

#include <system_error>

#include <fmt/format.h>

#include "config/load/config.h"
#include "config/load/config_save.h"
#include "install/installer.h"
#include "util/text.h"

namespace corvane::install {
namespace fs = std::filesystem;

PlanInputs PlanInputs::system() {
  PlanInputs in;
  in.install_target = install::install_target();
  std::error_code ec;
  // Each lookup may fail on its own: without a binary path running_binary stays empty, and an
  // unreadable working directory becomes an empty path for the load. A successful current_path
  // also clears an error left by canonical.
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (!ec) in.running_binary = exe;
  fs::path cwd = fs::current_path(ec);
  if (ec) cwd.clear();
  // A configuration that does not load only means its values are absent.
  if (auto loaded = config::Config::load(cwd, /*skip_repo=*/true, {})) in.web = loaded->general.web;
  return in;
}

std::expected<PlannedService, std::string> build_plan_for_install(const std::optional<config::SocketAddress>& bind,
                                                                  const std::optional<std::string>& token, bool tls,
                                                                  const std::vector<std::string>& tls_names,
                                                                  const PlanInputs& inputs) {
  const config::SocketAddress address = bind         ? *bind
                                        : inputs.web ? inputs.web->bind
                                                     : config::SocketAddress{"127.0.0.1", 7823, false};
  std::optional<std::string_view> configured;
  if (inputs.web && inputs.web->token) configured = *inputs.web->token;
  std::optional<std::string_view> given;
  if (token) given = *token;
  const std::optional<std::string> resolved = config::resolve_token(given, std::nullopt, configured);

  fs::path exe;
  std::optional<std::string> note;
  const auto ran_from = [](const fs::path& p) {
    return fmt::format("the service points at {}, which is where you ran Corvane from — run `corvane install` so it "
                       "survives a move",
                       util::display_path(p));
  };
  std::error_code ec;
  // symlink_status looks at the link itself, so its target need not exist. The call fills ec,
  // which is why ec is tested last; a lookup that fails for another reason, such as a folder
  // without access, is treated like a missing target.
  if (inputs.install_target && fs::symlink_status(*inputs.install_target, ec).type() != fs::file_type::not_found &&
      !ec) {
    exe = *inputs.install_target;
  } else if (inputs.install_target) {
    exe = inputs.running_binary.value_or(*inputs.install_target);
    note = ran_from(exe);
  } else {
    exe = inputs.running_binary.value_or(fs::path("corvane"));
    note = ran_from(exe) + " (no install target could be resolved on this machine)";
  }

  auto plan = ServicePlan::make(exe, address, resolved);
  if (!plan) return std::unexpected(plan.error().to_string());
  ServicePlan out = plan->with_tls_names(tls_names);
  out.pass_bind = bind.has_value();
  out.tls = tls;
  return PlannedService{std::move(out), std::move(note)};
}

}  // namespace corvane::install
