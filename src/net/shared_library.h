// A shared library opened when first needed rather than linked, so that a
// process which never needs it neither maps nor relocates it. Failures are
// texts, for the one request that needed the library. For net/ and the
// modules that open a library of their own (vector/); any thread.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace corvane::net::detail {

class SharedLibrary {
 public:
  // Opens the library by its run-time name ("libzstd.so.1"); it stays loaded
  // for the life of the process.
  [[nodiscard]] static std::expected<SharedLibrary, std::string> open(const char* soname);

  // Sets `slot` to the library's function `name`; a missing one is noted for
  // check().
  template <class F>
  void bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(symbol(name));
  }

  // An error naming the first function bind could not find.
  [[nodiscard]] std::expected<void, std::string> check() const;

 private:
  SharedLibrary(void* handle, const char* soname) : handle_(handle), soname_(soname) {}
  void* symbol(const char* name);

  void* handle_;
  const char* soname_;
  const char* missing_ = nullptr;
};

// Opens `soname` and fills a table of its functions with
// `binder(library, api)`; an error when the library or one of them is missing.
template <class Api, class Binder>
[[nodiscard]] std::expected<Api, std::string> load_api(const char* soname, Binder binder) {
  auto library = SharedLibrary::open(soname);
  if (!library) return std::unexpected(std::move(library).error());
  Api api{};
  binder(*library, api);
  if (auto bound = library->check(); !bound) return std::unexpected(std::move(bound).error());
  return api;
}

}  // namespace corvane::net::detail
