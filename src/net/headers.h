// An ordered list of HTTP header fields with case-insensitive lookup. A
// field may be marked sensitive (an API key, a token): the client drops such
// fields, and Authorization, when a redirect leads to another origin, and
// never logs their values. A plain value type.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::net {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;
};

// Sensitive values are zeroed before their memory is let go (the
// fields removed, overwritten or dropped with the list).
class Headers {
 public:
  using const_iterator = std::vector<Header>::const_iterator;

  Headers() = default;
  Headers(const Headers&) = default;
  Headers(Headers&&) noexcept = default;
  Headers& operator=(const Headers& other);
  Headers& operator=(Headers&& other) noexcept;
  ~Headers() { wipe_sensitive(); }

  // Appends a field; earlier fields of that name stay.
  void add(std::string name, std::string value, bool sensitive = false);
  // Replaces every field of that name with this one.
  void set(std::string name, std::string value, bool sensitive = false);
  void remove(std::string_view name);
  // Removes the fields for which keep(field) is false.
  template <class Pred>
  void retain(Pred keep) {
    std::erase_if(items_, [&](Header& h) {
      if (keep(std::as_const(h))) return false;
      wipe(h);
      return true;
    });
  }

  // The first field of that name.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return get(name).has_value(); }

  [[nodiscard]] const_iterator begin() const { return items_.begin(); }
  [[nodiscard]] const_iterator end() const { return items_.end(); }
  [[nodiscard]] std::size_t size() const { return items_.size(); }
  [[nodiscard]] bool empty() const { return items_.empty(); }

 private:
  static void wipe(Header& h) noexcept;
  void wipe_sensitive() noexcept;
  std::vector<Header> items_;
};

// ASCII case-insensitive equality, the way header names compare.
[[nodiscard]] bool same_header_name(std::string_view a, std::string_view b);

}  // namespace corvane::net
