/*
 * Gives typed access to the local or remote profile an entry holds, and picks the local ones out
 * of a catalog by walking its entries in order.
 */
#include "config/resolve/catalog.h"

namespace corvane::config {
namespace {

// Returned for the kind an entry does not hold.
const CatalogEntry::Local kNoLocal;
const CatalogEntry::Remote kNoRemote;

}  // namespace

const CatalogEntry::Local& CatalogEntry::local() const {
  const auto* p = std::get_if<Local>(&value_);
  // The fallback is a static null pointer, so the returned reference stays valid for either kind.
  return p ? *p : kNoLocal;
}

const CatalogEntry::Remote& CatalogEntry::remote() const {
  const auto* p = std::get_if<Remote>(&value_);
  return p ? *p : kNoRemote;
}

const std::string& CatalogEntry::name() const {
  // Without the explicit return type the lambda would return a copy, and name() a dangling
  // reference.
  return std::visit([](const auto& profile) -> const std::string& { return profile->name; }, value_);
}

const CatalogEntry* Catalog::home() const {
  for (const CatalogEntry& entry : entries_) {
    if (entry.is_local()) return &entry;
  }
  return entries_.empty() ? nullptr : &entries_.front();
}

std::vector<CatalogEntry::Local> Catalog::local_profiles() const {
  std::vector<CatalogEntry::Local> out;
  for (const CatalogEntry& entry : entries_) {
    if (entry.is_local()) out.push_back(entry.local());
  }
  return out;
}

}  // namespace corvane::config
