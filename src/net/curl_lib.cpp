/*
 * Opens libcurl at run time and fills one table with the functions the program calls. The first
 * api() call runs load(), which looks up each function by name through bind(); later calls return
 * the same table. A failed lookup ends the process, so callers never meet a null slot.
 */
#include "net/curl_lib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace corvane::net::detail::curl {
namespace {

// The library the build was made against (its run-time name).
constexpr const char* kLibrary = "libcurl.so.4";

[[noreturn]] void stop_program(const char* what, const char* detail) {
  // dlerror() may return null, which %s must not be given.
  std::fprintf(stderr, "corvane: cannot start the HTTP client: %s: %s\n", what, detail != nullptr ? detail : "");
  std::abort();
}

// F comes from the slot, so the cast gives the pointer the type curl.h declares for that function.
template <class F>
void bind(void* lib, F& slot, const char* name) {
  void* found = dlsym(lib, name);
  if (found == nullptr) stop_program(name, dlerror());
  slot = reinterpret_cast<F>(found);
}

Api load() {
  // Kept for the life of the process; never unloaded.
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) stop_program(kLibrary, dlerror());
  Api a{};
  bind(lib, a.global_init, "curl_global_init");
  bind(lib, a.easy_strerror, "curl_easy_strerror");
  bind(lib, a.easy_init, "curl_easy_init");
  bind(lib, a.easy_setopt, "curl_easy_setopt");
  bind(lib, a.easy_pause, "curl_easy_pause");
  bind(lib, a.easy_cleanup, "curl_easy_cleanup");
  bind(lib, a.multi_init, "curl_multi_init");
  bind(lib, a.multi_setopt, "curl_multi_setopt");
  bind(lib, a.multi_add_handle, "curl_multi_add_handle");
  bind(lib, a.multi_remove_handle, "curl_multi_remove_handle");
  bind(lib, a.multi_info_read, "curl_multi_info_read");
  bind(lib, a.multi_socket_action, "curl_multi_socket_action");
  bind(lib, a.multi_cleanup, "curl_multi_cleanup");
  bind(lib, a.slist_append, "curl_slist_append");
  bind(lib, a.slist_free_all, "curl_slist_free_all");
  bind(lib, a.url, "curl_url");
  bind(lib, a.url_get, "curl_url_get");
  bind(lib, a.url_set, "curl_url_set");
  bind(lib, a.url_cleanup, "curl_url_cleanup");
  bind(lib, a.free, "curl_free");
  return a;
}

}  // namespace

const Api& api() {
  // A function-local static: threads that arrive during the first load wait for it to end.
  static const Api loaded = load();
  return loaded;
}

}  // namespace corvane::net::detail::curl
