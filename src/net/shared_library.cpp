/*
 * Loads a library with dlopen and notes the first function dlsym cannot find, so a caller can bind
 * a whole table and then ask check() once.
 */
#include "net/shared_library.h"

#include <dlfcn.h>

#include <fmt/core.h>

namespace corvane::net::detail {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* soname) {
  // RTLD_NOW resolves the library's undefined symbols here, so an unresolved function fails open()
  // instead of a later call.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(fmt::format("cannot load {}: {}", soname, why != nullptr ? why : "unknown error"));
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::symbol(const char* name) {
  void* found = dlsym(handle_, name);
  // Only the pointer is kept, so `name` must outlive this object.
  if (found == nullptr && missing_ == nullptr) missing_ = name;
  return found;
}

std::expected<void, std::string> SharedLibrary::check() const {
  if (missing_ == nullptr) return {};
  return std::unexpected(fmt::format("cannot load {}: it has no {}", soname_, missing_));
}

}  // namespace corvane::net::detail
