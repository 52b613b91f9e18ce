/*
 * Keeps header fields in a vector in insertion order and overwrites sensitive values when fields
 * go. Removal, both assignments and the destructor go through wipe(); set() removes and then
 * appends, so a replaced field moves to the end.
 */
#include "net/headers.h"

#include <string.h>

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
  std::erase_if(items_, [&](Header& h) {
    if (!same_header_name(h.name, name)) return false;
    // Must happen before true is returned, since erase_if may then move a later field over this
    // one.
    wipe(h);
    return true;
  });
}

void Headers::wipe(Header& h) noexcept {
  if (h.sensitive && !h.value.empty()) explicit_bzero(h.value.data(), h.value.size());
}

void Headers::wipe_sensitive() noexcept {
  for (auto& h : items_) wipe(h);
}

Headers& Headers::operator=(const Headers& other) {
  // Without this test, self-assignment would wipe the very values it is about to copy.
  if (this != &other) {
    wipe_sensitive();
    items_ = other.items_;
  }
  return *this;
}

Headers& Headers::operator=(Headers&& other) noexcept {
  if (this != &other) {
    wipe_sensitive();
    items_ = std::move(other.items_);
  }
  return *this;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& h : items_) {
    if (same_header_name(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace corvane::net
