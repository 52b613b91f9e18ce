// The service plan of `corvane service install`: which binary the unit
// starts (the installed copy when there is one), the listening address and
// the token rule, from the sub-verb's options and the global
// configuration. Blocking (reads config.yaml); any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/settings/web_config.h"
#include "install/service_plan.h"

namespace corvane::install {

// What the plan is made from besides the options; system() reads this
// machine (the configuration of the working directory with repository
// profiles ignored), tests give their own.
struct PlanInputs {
  std::optional<std::filesystem::path> install_target;
  std::optional<std::filesystem::path> running_binary;  // none when it cannot be located
  std::optional<config::WebConfig> web;                 // general.web, none when the configuration did not load

  [[nodiscard]] static PlanInputs system();
};

struct PlannedService {
  ServicePlan plan;
  std::optional<std::string> note;  // why the unit points where it does, when that is not the install target
};

// `token` is --token as given; a blank one falls back to general.web.token
// (CORVANE_WEB_TOKEN is not read here). Only the token rule can refuse:
// the error is the PlanError text.
[[nodiscard]] std::expected<PlannedService, std::string> build_plan_for_install(
    const std::optional<config::SocketAddress>& bind, const std::optional<std::string>& token, bool tls,
    const std::vector<std::string>& tls_names, const PlanInputs& inputs);

}  // namespace corvane::install
