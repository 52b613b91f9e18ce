#include "net/headers.h"

#include "util/text.h"

namespace corvane::net {

bool same_header_name(std::string_view a, std::string_view b) { return util::iequals_ascii(a, b); }

void Headers::add(std::string name, std::string value, bool sensitive) {
  items_.push_back(Header{std::move(name), std::move(value), sensitive});
}

void Headers::set(std::string name, std::string value, bool sensitive) {
  remove(name);
  add(std::move(name), std::move(value), sensitive);
}

void Headers::remove(std::string_view name) {
  std::erase_if(items_, [&](const Header& h) { return same_header_name(h.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& h : items_) {
    if (same_header_name(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace corvane::net
