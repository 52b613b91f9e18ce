// The system routes: POST "/api/system/install" copies the running program
// to the per-user install location, GET, POST and DELETE
// "/api/system/service" report, install and remove the per-user service,
// and the former "/api/setup…" routes answer 404 with where they went.
// Also the checks and replies the configuration routes share with them
// (the JSON content type, where the install target stands on PATH).
//
// The operations block (file copies, the service manager's processes), so a
// route checks the request on the event loop and hands the operation back
// as a Routed::blocking job for the blocking pool. The operations are plain
// function values, so tests put fakes (or a fake service manager) in their
// place. Everything here may be used from any thread; SystemState is
// shared read-only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "install/install_error.h"
#include "install/installer.h"
#include "install/service.h"
#include "webserver/http_message.h"
#include "webserver/router.h"

namespace corvane::webserver {

// Why an operation failed, and the status to answer with.
struct SetupOpError {
  std::string message;                // `error` of the reply
  std::vector<std::string> problems;  // `problems`, written only when not empty
  std::uint16_t status = 500;

  // Cannot locate the program and I/O: 500; a failed command: 500 with its
  // detail as the one problem; a refusal with only a message: 501.
  [[nodiscard]] static SetupOpError from_install_error(const install::InstallError& error);
  // The token rule's refusal: 422.
  [[nodiscard]] static SetupOpError from_plan_error(const install::PlanError& error);
};

// JSON value in (the request), JSON value (the reply) or the failure out.
using SystemOp = std::function<std::expected<nlohmann::json, SetupOpError>(const nlohmann::json& request)>;

struct SystemState {
  SystemOp install;
  SystemOp service;
};

// Where the install target stands on PATH, as the settings snapshot and the
// install reply show it.
struct InstallPath {
  enum class Status { OnPath, Shadowed, Absent };
  Status status = Status::OnPath;
  std::string by;    // Shadowed: the earlier file of the same name
  std::string hint;  // Absent: how to put the folder on PATH

  [[nodiscard]] static InstallPath from_core(const install::PathState& state);
  // {"status":"on_path"}, {"by":…,"status":"shadowed"}, {"hint":…,"status":"absent"}.
  [[nodiscard]] nlohmann::json to_json() const;
};

// What the install operation uses of this machine; system() is the running
// program and this process's environment.
struct InstallEnv {
  // Copies the running program to the install target of `dirs`.
  std::function<std::expected<install::InstallOutcome, install::InstallError>()> install_binary;
  util::DirEnv dirs;  // HOME for the install target, PATH for where it stands

  [[nodiscard]] static InstallEnv system();
};

// Installs the program; the request is not read. The reply is
// {action, notes, path, source, target}.
[[nodiscard]] SystemOp install_op_adapter(InstallEnv env);
// {"op":"status"|"uninstall"|"install"} with, for an install, `bind` (an
// address; "127.0.0.1:7823" when absent) and `token` (only lets the plan
// use an address beyond loopback). An install copies the program first
// when the install target holds none. The reply is the service report.
[[nodiscard]] SystemOp service_op_adapter(install::ServiceEnv service, InstallEnv install);

[[nodiscard]] nlohmann::json service_report_to_wire(const install::ServiceReport& report);

// The body as one JSON value, else 400 "body is not valid JSON: {}".
[[nodiscard]] std::expected<nlohmann::json, Response> read_json_body(const Request& request);
// 200 with the value, or the failure as {"error", "problems"}; a value
// that cannot be written is 500 "failed to serialise response: {}".
[[nodiscard]] Response finish_op(const std::expected<nlohmann::json, SetupOpError>& result);

// The routes of "/api/system/…", or none for any other path.
[[nodiscard]] std::optional<Routed> system_route(const std::shared_ptr<const SystemState>& state,
                                                 const Request& request);
// The 404 of the removed "/api/setup…" routes, or none for any other path.
[[nodiscard]] std::optional<Response> setup_removed(const Request& request);

}  // namespace corvane::webserver
