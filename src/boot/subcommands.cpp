/*
 * Runs one parsed subcommand to its end: std::visit picks the overload of Run for the command,
 * which calls the install or merge code and prints the outcome to standard output. The first step
 * that fails ends the command, and its text travels back as the error. Steps that had already
 * succeeded are not undone.
 */
#include "boot/subcommands.h"

#include <cstdio>

#include "boot/messages.h"
#include "config/load/config_save.h"
#include "config/migrate/auto_migrate.h"
#include "install/desktop_install.h"
#include "install/install_plan.h"
#include "install/installer.h"
#include "install/service.h"
#include "install/token_writer.h"
#include "util/text.h"
#include "vector/merge_driver.h"

namespace corvane::boot {
namespace {

using Result = std::expected<void, util::Error>;

Result fail(std::string text) { return std::unexpected(util::Error(std::move(text))); }

// Writes by length because a string_view need not end in a null byte. The flush puts each line out
// at once, ahead of an error that the caller may print afterwards.
void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A pre-0.24 global file is converted before the token goes into it, so
// the token lands in the current layout.
std::expected<config::AutoMigrateOutcome, config::AutoMigrateError> migrate_first(
    const std::filesystem::path& config_dir, const std::optional<std::filesystem::path>&) {
  // The second argument is accepted but not used; only the global file matters for the token.
  return config::migrate::migrate_global_before_install(config_dir);
}

// An empty headline prints none, which is how the status command shows the report alone.
Result report(std::string_view prefix, const std::expected<install::ServiceReport, install::InstallError>& done,
              std::string_view headline) {
  if (!done) return fail(std::string(prefix) + done.error().to_string());
  if (!headline.empty()) print_line(headline);
  install::print_service_report(*done);
  return {};
}

// std::visit needs an overload for every alternative of cli::Command, so a command added there
// does not compile until it is handled here.
struct Run {
  Result operator()(const cli::InstallCommand&) const {
    auto outcome = install::install_binary();
    if (!outcome) return fail("install failed: " + outcome.error().to_string());
    install::print_install_result(*outcome);
    // Looks for the desktop program beside the binary that was installed from and puts it beside
    // the installed one. With source /a/x and target /b/x the directories are /a and /b. The
    // binary's result is printed before this, so it is seen even when this step fails.
    auto desktop = install::install_desktop_program(outcome->source.parent_path(), outcome->target.parent_path());
    if (!desktop) return fail("install of the desktop program failed: " + desktop.error().to_string());
    const std::string lines = install::format_desktop_result(*desktop);
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
    return {};
  }

  Result operator()(const cli::ServiceInstallCommand& c) const {
    if (c.token) {
      const std::string_view trimmed = util::trim_whitespace(*c.token);
      // A blank token leaves the configuration alone and does not need a configuration directory.
      if (!trimmed.empty()) {
        auto dir = config::get_config_dir();
        if (!dir) return fail(std::string(kNoConfigDir));
        // Comes before the plan and the service operation, so the file already holds the token
        // when the service is set up. A later failure leaves it there.
        auto lines = install::write_token_to_config(*dir, trimmed, migrate_first);
        if (!lines) return fail(lines.error());
        for (const auto& line : *lines) print_line(line);
      }
    }
    auto planned = install::build_plan_for_install(c.bind, c.token, c.tls, c.tls_names, install::PlanInputs::system());
    if (!planned) return fail(planned.error());
    auto done = install::service_op(install::InstallOp{planned->plan}, install::ServiceEnv::system());
    // The plan's note joins the report's own notes so that both are printed together, below the
    // headline; after a failure it is dropped.
    if (done && planned->note) done->notes.push_back(*planned->note);
    return report("service install failed: ", done, "Service installed.");
  }

  Result operator()(const cli::ServiceUninstallCommand&) const {
    return report("service uninstall failed: ",
                  install::service_op(install::UninstallOp{}, install::ServiceEnv::system()), "Service uninstalled.");
  }

  Result operator()(const cli::ServiceStatusCommand&) const {
    return report("service status failed: ", install::service_op(install::StatusOp{}, install::ServiceEnv::system()),
                  "");
  }

  // git runs it; the merge base (%O) is read by nothing.
  Result operator()(const cli::MergeDriverCommand& c) const {
    // On success the exit status is 0, which git takes as a clean merge; an error ends in status
    // 1, which git treats as a conflict.
    auto merged = vector::run_merge_driver(c.current, c.theirs, c.working);
    if (!merged) return fail(merged.error().to_string());
    return {};
  }
};

}  // namespace

std::expected<void, util::Error> run_subcommand(const cli::Command& command) { return std::visit(Run{}, command); }

}  // namespace corvane::boot
