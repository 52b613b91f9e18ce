#include "remote/attach_target.h"

#include "config/resolve/descriptions.h"
#include "remote/directory.h"

namespace corvane::remote {
namespace {

template <class Pick>
std::expected<AttachTarget, RemoteError> attach_target(const util::DirEnv& env, Pick pick) {
  auto loaded = load_config(env);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  AttachTarget target;
  if (const config::CatalogEntry* entry = pick(loaded->catalog); entry && !entry->is_local()) {
    target.remote = *entry->remote();
  }
  target.profiles = config::catalog_infos(loaded->catalog);
  return target;
}

}  // namespace

std::expected<AttachTarget, RemoteError> fresh_attach(const util::DirEnv& env, std::string_view name) {
  return attach_target(env, [name](const config::Catalog& catalog) -> const config::CatalogEntry* {
    for (const auto& entry : catalog) {
      if (!entry.is_local() && entry.name() == name) return &entry;
    }
    return nullptr;
  });
}

std::expected<AttachTarget, RemoteError> fresh_home_attach(const util::DirEnv& env) {
  return attach_target(env, [](const config::Catalog& catalog) { return catalog.home(); });
}

}  // namespace corvane::remote
