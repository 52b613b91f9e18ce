#include "webserver/system.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/settings/web_config.h"
#include "install/service_plan.h"
#include "util/json/pull_reader.h"
#include "util/json/tree_parse.h"
#include "util/text.h"
#include "webserver/json_reply.h"
#include "webserver/router.h"

namespace corvane::webserver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kRemovedText =
    "the /api/setup routes were removed in 0.24 — use /api/settings and /api/system/*";

// `method` is one of the ","-separated `list`.
bool listed(std::string_view list, std::string_view method) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (list.substr(0, comma) == method) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string unknown_op(std::string_view op) {
  return fmt::format("unknown service op: {} (expected install, status, or uninstall)", util::debug_quote(op));
}

bool known_op(std::string_view op) { return op == "status" || op == "install" || op == "uninstall"; }

// The task catches whatever the operation throws: the route always answers.
std::function<Response()> op_job(std::shared_ptr<const SystemState> state, bool install, json body) {
  return [state = std::move(state), install, body = std::move(body)]() -> Response {
    const char* what = install ? "install" : "service";
    try {
      return finish_op((install ? state->install : state->service)(body));
    } catch (const std::exception& e) {
      return json_error(500, fmt::format("{} task panicked: {}", what, e.what()));
    } catch (...) {
      return json_error(500, fmt::format("{} task panicked: an unknown failure", what));
    }
  };
}

Routed blocking(std::function<Response()> job) { return Routed{Response{}, Takeover::Blocking, std::move(job)}; }

std::expected<json, Response> checked_body(const Request& request) {
  if (auto refused = require_json_content_type(request)) return std::unexpected(std::move(*refused));
  return read_json_body(request);
}

Routed post_service(const std::shared_ptr<const SystemState>& state, const Request& request) {
  auto body = checked_body(request);
  if (!body) return Routed{std::move(body.error())};
  const auto op = body->is_object() ? body->find("op") : body->end();
  if (op != body->end() && op->is_string()) {
    const auto& text = op->get_ref<const std::string&>();
    if (!known_op(text)) return Routed{json_error(422, unknown_op(text))};
  } else if (body->is_object()) {
    (*body)["op"] = "install";
  }
  return blocking(op_job(state, false, std::move(*body)));
}

std::optional<std::string> text_member(const json& request, const char* key) {
  if (!request.is_object()) return std::nullopt;
  const auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string shown(const fs::path& path) { return util::display_path(path); }

std::optional<std::string> shown(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return shown(*path);
}

// The program the service starts: the installed copy when there is one
// (it is not updated), else a fresh copy of the running program.
std::expected<fs::path, SetupOpError> service_binary(const InstallEnv& env) {
  if (auto target = install::install_target(env.dirs)) {
    std::error_code ec;
    if (fs::exists(*target, ec)) return *target;
  }
  auto installed = env.install_binary();
  if (!installed) return std::unexpected(SetupOpError::from_install_error(installed.error()));
  return installed->target;
}

std::expected<json, SetupOpError> service_install(const json& request, const install::ServiceEnv& service,
                                                  const InstallEnv& env) {
  config::SocketAddress bind = config::WebConfig{}.bind;
  if (auto text = text_member(request, "bind")) {
    auto parsed = config::parse_socket_address(*text);
    if (!parsed) return std::unexpected(SetupOpError{"bind is not a valid SocketAddr: " + parsed.error(), {}, 422});
    bind = *parsed;
  }
  std::optional<std::string> token;
  if (auto text = text_member(request, "token")) {
    if (auto trimmed = util::trim_whitespace(*text); !trimmed.empty()) token = std::string(trimmed);
  }
  auto exe = service_binary(env);
  if (!exe) return std::unexpected(std::move(exe.error()));
  auto plan = install::ServicePlan::make(*exe, bind, token);
  if (!plan) return std::unexpected(SetupOpError::from_plan_error(plan.error()));
  auto report = install::service_op(install::InstallOp{std::move(*plan)}, service);
  if (!report) return std::unexpected(SetupOpError::from_install_error(report.error()));
  return service_report_to_wire(*report);
}

}  // namespace

SetupOpError SetupOpError::from_install_error(const install::InstallError& error) {
  using Kind = install::InstallError::Kind;
  switch (error.kind) {
    case Kind::CommandFailed: return {error.to_string(), {error.detail}, 500};
    case Kind::Unsupported:
    case Kind::Refused: return {error.to_string(), {}, 501};
    case Kind::CurrentExe:
    case Kind::Io: break;
  }
  return {error.to_string(), {}, 500};
}

SetupOpError SetupOpError::from_plan_error(const install::PlanError& error) { return {error.to_string(), {}, 422}; }

InstallPath InstallPath::from_core(const install::PathState& state) {
  if (const auto* shadowed = std::get_if<install::Shadowed>(&state)) {
    return {Status::Shadowed, shown(shadowed->by), {}};
  }
  if (const auto* absent = std::get_if<install::Absent>(&state)) return {Status::Absent, {}, absent->hint};
  return {};
}

json InstallPath::to_json() const {
  switch (status) {
    case Status::Shadowed: return {{"by", by}, {"status", "shadowed"}};
    case Status::Absent: return {{"hint", hint}, {"status", "absent"}};
    case Status::OnPath: break;
  }
  return {{"status", "on_path"}};
}

InstallEnv InstallEnv::system() {
  return InstallEnv{[] { return install::install_binary(); }, util::DirEnv::system()};
}

SystemOp install_op_adapter(InstallEnv env) {
  return [env = std::move(env)](const json&) -> std::expected<json, SetupOpError> {
    auto outcome = env.install_binary();
    if (!outcome) return std::unexpected(SetupOpError::from_install_error(outcome.error()));
    const std::string path_list = env.dirs.var ? env.dirs.var("PATH").value_or("") : "";
    const InstallPath where = InstallPath::from_core(install::path_state(path_list, outcome->target));
    return json{{"action", install::to_string(outcome->action)},
                {"notes", outcome->notes},
                {"path", where.to_json()},
                {"source", shown(outcome->source)},
                {"target", shown(outcome->target)}};
  };
}

SystemOp service_op_adapter(install::ServiceEnv service, InstallEnv install) {
  return [service = std::move(service),
          env = std::move(install)](const json& request) -> std::expected<json, SetupOpError> {
    const auto op = text_member(request, "op");
    if (!op) return std::unexpected(SetupOpError{"expected `op` in {status,install,uninstall}", {}, 422});
    if (*op == "install") return service_install(request, service, env);
    if (!known_op(*op)) return std::unexpected(SetupOpError{unknown_op(*op), {}, 422});
    const install::ServiceOp which =
        *op == "status" ? install::ServiceOp{install::StatusOp{}} : install::ServiceOp{install::UninstallOp{}};
    auto report = install::service_op(which, service);
    if (!report) return std::unexpected(SetupOpError::from_install_error(report.error()));
    return service_report_to_wire(*report);
  };
}

json service_report_to_wire(const install::ServiceReport& report) {
  const auto artifact = shown(report.artifact);
  const auto exe = shown(report.exec);
  return json{{"artifact", artifact ? json(*artifact) : json(nullptr)},
              {"commands", report.commands},
              {"exe", exe ? json(*exe) : json(nullptr)},
              {"installed", report.installed},
              {"manager", install::to_string(report.manager)},
              {"name", report.name},
              {"notes", report.notes},
              {"run_state", install::to_string(report.run_state)},
              {"survives_logout", report.survives_logout},
              {"tls", report.tls}};
}

std::expected<json, Response> read_json_body(const Request& request) {
  if (util::json::nests_too_deep(request.body)) {
    return std::unexpected(json_error(
        400, fmt::format("body is not valid JSON: it nests deeper than {} levels", util::json::kMaxNesting)));
  }
  try {
    return json::parse(request.body);
  } catch (const json::exception& e) {
    // nlohmann puts "[json.exception.parse_error.101] " before its text.
    std::string_view what = e.what();
    if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    return std::unexpected(json_error(400, fmt::format("body is not valid JSON: {}", what)));
  }
}

Response finish_op(const std::expected<json, SetupOpError>& result) {
  if (result) return json_ok(*result);
  json body = {{"error", result.error().message}};
  if (!result.error().problems.empty()) body["problems"] = result.error().problems;
  return json_reply(result.error().status, body);
}

std::optional<Routed> system_route(const std::shared_ptr<const SystemState>& state, const Request& request) {
  const std::string_view path = request.path();
  const std::string_view method = request.method;
  if (path == "/api/system/install") {
    if (method != "POST") return Routed{method_not_allowed("POST")};
    auto body = checked_body(request);
    if (!body) return Routed{std::move(body.error())};
    return blocking(op_job(state, true, std::move(*body)));
  }
  if (path == "/api/system/service") {
    if (method == "GET" || method == "HEAD") return blocking(op_job(state, false, json{{"op", "status"}}));
    if (method == "DELETE") return blocking(op_job(state, false, json{{"op", "uninstall"}}));
    if (method == "POST") return post_service(state, request);
    return Routed{method_not_allowed("GET,HEAD,POST,DELETE")};
  }
  return std::nullopt;
}

std::optional<Response> setup_removed(const Request& request) {
  struct Removed {
    std::string_view path;
    std::string_view allow;
  };
  static constexpr std::array<Removed, 4> kRemoved{{{"/api/setup", "GET,HEAD"},
                                                    {"/api/setup/config", "POST"},
                                                    {"/api/setup/install", "POST"},
                                                    {"/api/setup/service", "GET,HEAD,POST,DELETE"}}};
  const std::string_view path = request.path();
  for (const auto& removed : kRemoved) {
    if (path != removed.path) continue;
    if (!listed(removed.allow, request.method)) return method_not_allowed(std::string(removed.allow));
    return json_error(404, std::string(kRemovedText));
  }
  return std::nullopt;
}

}  // namespace corvane::webserver
