#include "config/profiles/profile_entry.h"

#include <array>

#include <fmt/format.h>

namespace corvane::config {
namespace {

constexpr std::string_view kExpected = "a profile entry (local fields, or a `remote` block)";

// A profile's keys are never null: a present key reads its value, so "~"
// is the value's type error.
template <class T>
Status read_present(const Place& place, std::optional<T>& out) {
  T value{};
  TRY(read_value(place, value));
  out = std::move(value);
  return {};
}

std::string remote_only(std::string_view key) {
  return fmt::format(
      "a remote profile has only `remote` and `ui.color` — `{}` belongs to the profile on the remote server", key);
}

}  // namespace

Status read_value(const Place& place, UiShape& out) {
  return Record(place, "struct UiShape").defaulted("tabs", out.tabs).defaulted("color", out.color).read();
}

Status read_value(const Place& place, ProfileEntry& out) {
  std::optional<RemoteDef> remote;
  UiShape ui;
  ProfileEntry::Local local;
  Record entry(place, kExpected, Record::Repeats::LaterWins);
  TRY(entry.defaulted("remote", remote, read_present<RemoteDef>)
          .defaulted("ui", ui)
          .defaulted("tools", local.tools)
          .defaulted("mcps", local.mcps)
          .defaulted("fetch_url", local.fetch_url)
          .defaulted("env", local.env)
          .defaulted("memory", local.memory)
          .defaulted("vector_db", local.vector_db, read_present<VectorDbConfig>)
          .defaulted("agents", local.agents)
          .read());

  // The kind is decided once every key is read; "remote" wins, so a remote
  // entry never reports missing agents.
  if (entry.has("remote")) {
    // A fixed order, whatever order the file has.
    constexpr std::array<std::string_view, 7> kLocalOnly{"agents", "tools",  "mcps",     "fetch_url",
                                                         "env",    "memory", "vector_db"};
    for (std::string_view key : kLocalOnly) {
      if (entry.has(key)) return std::unexpected(place.fail(remote_only(key)));
    }
    if (ui.tabs) return std::unexpected(place.fail(remote_only("ui.tabs")));
    out.value = ProfileEntry::Remote{std::move(*remote), ui.color};
    return {};
  }
  if (!entry.has("agents")) return std::unexpected(place.fail(util::missing_field("agents")));
  local.tabs = ui.tabs.value_or(NameFilter{});
  local.color = ui.color;
  out.value = std::move(local);
  return {};
}

}  // namespace corvane::config
