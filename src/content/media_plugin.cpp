#include "content/media_plugin.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "log/log.h"
#include "util/utf8.h"

namespace corvane::content {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "corvane::tools::pdf";

void log_pdf(const char* text, size_t size) {
  log::debug(kLogTarget, "poppler: {}", util::decode_lossy(std::string_view(text, size)));
}

// The folders the program's own library search looks in (its RUNPATH
// among them), asked for and tried one by one: a dlopen of a bare name made
// through an interposing library (a sanitizer's) searches that library's
// folders instead of the program's.
std::vector<std::string> search_folders() {
  void* self = dlopen(nullptr, RTLD_NOW);
  if (self == nullptr) return {};
  std::vector<std::string> out;
  Dl_serinfo size{};
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(static_cast<Dl_serinfo*>(std::malloc(size.dls_size)),
                                                           &std::free);
    if (info && dlinfo(self, RTLD_DI_SERINFOSIZE, info.get()) == 0 && dlinfo(self, RTLD_DI_SERINFO, info.get()) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) out.emplace_back(info->dls_serpath[i].dls_name);
    }
  }
  dlclose(self);
  return out;
}

std::vector<std::string> candidates() {
  std::vector<std::string> out;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    out.push_back((exe.parent_path() / kPluginFile).string());
    out.push_back((exe.parent_path().parent_path() / "lib" / "corvane" / kPluginFile).string());
  }
  for (const std::string& folder : search_folders()) out.push_back((fs::path(folder) / kPluginFile).string());
  return out;
}

std::expected<const corvane_media_api*, std::string> load() {
  std::string why;
  for (const std::string& path : candidates()) {
    if (std::error_code missing; !fs::exists(path, missing)) continue;
    // Kept loaded for the life of the process: the library's statics
    // (fonts, caches) are not meant to be unloaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      if (!why.empty()) why += "; ";
      why += error != nullptr ? error : path;
      continue;
    }
    auto* entry = reinterpret_cast<const corvane_media_api* (*)()>(dlsym(handle, CORVANE_MEDIA_ENTRY));
    const corvane_media_api* api = entry != nullptr ? entry() : nullptr;
    if (api == nullptr || api->version != CORVANE_MEDIA_ABI_VERSION) {
      if (!why.empty()) why += "; ";
      why += path + ": not a media plugin of this version";
      dlclose(handle);
      continue;
    }
    api->pdf_set_log(&log_pdf);
    return api;
  }
  if (why.empty()) why = "not found beside the program, in ../lib/corvane or on its library search path";
  return std::unexpected("the media plugin " + std::string(kPluginFile) + " cannot be loaded (" + why + ")");
}

}  // namespace

std::expected<const corvane_media_api*, std::string> plugin() {
  static const std::expected<const corvane_media_api*, std::string> loaded = load();
  return loaded;
}

}  // namespace corvane::content
