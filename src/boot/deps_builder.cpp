/*
 * Moves the start-up input, part by part, into one shared SessionDeps. session_deps looks up the
 * per-user folders and passes them on; session_deps_in does the work and reads the general
 * settings while they still sit in the input. The configuration goes in last and is const from
 * then on.
 */
#include "boot/deps_builder.h"

#include <fmt/format.h>

#include "log/log.h"
#include "storage/file_storage.h"
#include "util/paths.h"

namespace corvane::boot {
namespace {

constexpr std::string_view kTarget = "corvane::boot";

}  // namespace

std::shared_ptr<session::SessionDeps> session_deps(DepsInput in) {
  return session_deps_in(std::move(in), util::uploads_root(), util::conversations_dir());
}

std::shared_ptr<session::SessionDeps> session_deps_in(DepsInput in, std::filesystem::path uploads_root,
                                                      const std::filesystem::path& conversations_dir) {
  auto deps = std::make_shared<session::SessionDeps>(std::move(in.http), std::move(in.boot_notices));
  // A reference into in.config, good only until the move at the end: whatever reads a setting has
  // to come before that.
  const auto& general = in.config.general;
  if (general.notifications.enabled) {
    // Only the sender is kept: listeners subscribe through it, and a notice
    // sent while nobody listens is simply lost.
    deps->turn_end = runtime::broadcast_channel<state::TurnEnd>(kTurnEndCapacity).first;
  }
  if (general.conversation.auto_save) {
    const auto dir = general.conversation.storage_dir.value_or(conversations_dir);
    // A store that fails to open leaves deps->storage null and the build goes on, so users of it
    // have to check.
    if (auto store = storage::FileStorage::open(dir)) {
      log::info(kTarget, "Conversation storage enabled at: {:?}", dir.string());
      deps->storage = std::move(*store);
    } else {
      log::warn(kTarget, "Failed to create conversation storage at {:?}: {}. Continuing without persistence.",
                dir.string(), store.error().full());
    }
  }
  deps->uploads = state::UploadStore{std::move(uploads_root), general.uploads};
  deps->skills = std::move(in.skills);
  deps->mcp_servers = std::move(in.mcp_servers);
  deps->pinned_profile = std::move(in.pinned_profile);
  deps->shell = std::move(in.shell);
  deps->config = std::make_shared<const config::Config>(std::move(in.config));
  return deps;
}

}  // namespace corvane::boot
