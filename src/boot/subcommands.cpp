#include "boot/subcommands.h"

namespace corvane::boot {
namespace {

// The installer, the per-user service and the vector merge driver are
// built by their own modules; until they are linked in, each subcommand
// says so instead of pretending to have run.
struct Missing {
  std::string_view operator()(const cli::InstallCommand&) const { return "install failed: the installer"; }
  std::string_view operator()(const cli::ServiceInstallCommand&) const {
    return "service install failed: the per-user service";
  }
  std::string_view operator()(const cli::ServiceUninstallCommand&) const {
    return "service uninstall failed: the per-user service";
  }
  std::string_view operator()(const cli::ServiceStatusCommand&) const {
    return "service status failed: the per-user service";
  }
  std::string_view operator()(const cli::MergeDriverCommand&) const { return "vector merge driver: the driver"; }
};

}  // namespace

std::expected<void, util::Error> run_subcommand(const cli::Command& command) {
  return std::unexpected(util::Error(std::string(std::visit(Missing{}, command)) + " is not part of this build"));
}

}  // namespace corvane::boot
