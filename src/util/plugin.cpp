/*
 * Finds a plugin on disk, opens it and hands back its entry symbol. plugin_candidates lists the
 * possible paths, and open_plugin tries them in that order, stopping at the first whose entry is
 * accepted. The reasons why existing files failed are gathered into one message, returned only if
 * none succeeds.
 */
#include "util/plugin.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace corvane::util {
namespace {

namespace fs = std::filesystem;

// The absolute folders of the program's own library search, asked for and
// tried one by one: a dlopen of a bare name made through an interposing
// library (a sanitizer's) searches that library's folders instead.
std::vector<std::string> search_folders() {
  // A null name opens the main program itself, whose search path dlinfo then reports.
  void* self = dlopen(nullptr, RTLD_NOW);
  if (self == nullptr) return {};
  std::vector<std::string> out;
  Dl_serinfo size{};
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    // The structure is followed by a varying number of paths and their text, so it is allocated by
    // byte count and released with free.
    std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(static_cast<Dl_serinfo*>(std::malloc(size.dls_size)),
                                                           &std::free);
    // dlinfo needs the size and count filled in within the buffer it is to use, so the size
    // request is repeated on it before the paths are read.
    if (info && dlinfo(self, RTLD_DI_SERINFOSIZE, info.get()) == 0 && dlinfo(self, RTLD_DI_SERINFO, info.get()) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const std::string_view name = info->dls_serpath[i].dls_name;
        // The names point into info, so they are copied out before it is freed.
        if (name.starts_with('/')) out.emplace_back(name);
      }
    }
  }
  dlclose(self);
  return out;
}

}  // namespace

std::vector<std::string> plugin_candidates(std::string_view file) {
  std::vector<std::string> out;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.is_absolute()) {
    out.push_back((exe.parent_path() / file).string());
    // For a program at /opt/x/bin/app this is /opt/x/lib/corvane/ plus the file name.
    out.push_back((exe.parent_path().parent_path() / "lib" / "corvane" / file).string());
  }
  for (const std::string& folder : search_folders()) out.push_back((fs::path(folder) / file).string());
  return out;
}

std::expected<void*, std::string> open_plugin(std::string_view file, const char* entry,
                                              const std::function<bool(void*)>& accept) {
  std::string why;
  const auto note = [&](const std::string& text) {
    if (!why.empty()) why += "; ";
    why += text;
  };
  for (const std::string& path : plugin_candidates(file)) {
    // A missing file is skipped without a note, and so is one whose check fails with an error.
    if (std::error_code missing; !fs::exists(path, missing)) continue;
    // Never unloaded: the libraries' statics are not meant to be.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror describes the latest failure, so it is read before any other dl call.
      const char* error = dlerror();
      note(error != nullptr ? error : path);
      continue;
    }
    void* symbol = dlsym(handle, entry);
    // The null test comes first, so accept is never handed a null symbol.
    if (symbol == nullptr || !accept(symbol)) {
      note(path + ": not a plugin of this version");
      // Only a refused library is closed; the accepted one keeps its handle open, so the returned
      // address stays valid.
      dlclose(handle);
      continue;
    }
    return symbol;
  }
  // Still empty here means that no candidate was found to exist.
  if (why.empty()) why = "not found beside the program, in ../lib/corvane or on its library search path";
  return std::unexpected(std::string(file) + " cannot be loaded (" + why + ")");
}

}  // namespace corvane::util
