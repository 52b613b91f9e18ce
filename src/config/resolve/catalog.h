// The ordered profiles of one loaded configuration: the repository file's
// profiles first, then the global file's without those a repository profile
// replaces. Entries share their profile records (reference counted) with
// session bindings and frontend descriptions; a reload builds a new catalog
// instead of changing one. Immutable once built; any thread may read it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/profiles/remote_profile.h"
#include "config/resolve/resolved_profile.h"

namespace corvane::config {

class CatalogEntry {
 public:
  using Local = std::shared_ptr<const ResolvedProfile>;
  using Remote = std::shared_ptr<const RemoteProfile>;

  // REQUIRES: the pointer is not null.
  explicit CatalogEntry(Local profile) : value_(std::move(profile)) {}
  explicit CatalogEntry(Remote profile) : value_(std::move(profile)) {}

  [[nodiscard]] bool is_local() const { return std::holds_alternative<Local>(value_); }
  // Null when the entry is of the other kind.
  [[nodiscard]] const Local& local() const;
  [[nodiscard]] const Remote& remote() const;

  [[nodiscard]] const std::string& name() const;

 private:
  std::variant<Local, Remote> value_;
};

// The entry's resolved profile when it is local, null when it is remote.
[[nodiscard]] inline const CatalogEntry::Local& local_entry(const CatalogEntry& entry) { return entry.local(); }

class Catalog {
 public:
  Catalog() = default;
  explicit Catalog(std::vector<CatalogEntry> entries) : entries_(std::move(entries)) {}

  [[nodiscard]] const std::vector<CatalogEntry>& entries() const { return entries_; }
  [[nodiscard]] auto begin() const { return entries_.begin(); }
  [[nodiscard]] auto end() const { return entries_.end(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }

  // The first local entry, else the first remote one; null when empty.
  [[nodiscard]] const CatalogEntry* home() const;

  // The resolved profile of every local entry, in catalog order.
  [[nodiscard]] std::vector<CatalogEntry::Local> local_profiles() const;

 private:
  std::vector<CatalogEntry> entries_;
};

}  // namespace corvane::config
