// Small resolved profiles, agents and catalogs for the binding and
// description tests. Tests only.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config/profiles/remote_profile.h"
#include "config/resolve/catalog.h"
#include "config/resolve/resolved_profile.h"

namespace corvane::test {

// Derives the wire name from the alias, so model("sonnet") has alias "sonnet" and model_name
// "sonnet-wire", and a test can tell the two apart. The alias is moved last because the wire name
// is built from it first.
inline config::ResolvedModel model(std::string alias) {
  config::ResolvedModel m;
  m.model_name = alias + "-wire";
  m.provider_name = "p";
  m.provider = config::OpenAiSettings{"http://localhost:1", std::nullopt, m.model_name, 4096, std::nullopt};
  m.context_window = 128000;
  m.alias = std::move(alias);
  return m;
}

// Leaves agents_md false, where agent() below sets it true; skills and env are empty in both.
inline config::Subagent subagent(std::string name, std::string alias) {
  return config::Subagent{config::Member{std::move(name), model(std::move(alias)), {}, {}, false}, "Review."};
}

inline config::ResolvedAgent agent(std::string name, std::string alias, std::vector<config::Subagent> subagents = {}) {
  return config::ResolvedAgent{config::Head{}, config::Member{std::move(name), model(std::move(alias)), {}, {}, true},
                               std::nullopt, std::move(subagents)};
}

// Fills the profile while it is still mutable, then hands it over as a pointer to const. Tools,
// tabs and the rest keep their defaults, and an empty `agents` would make default_agent() invalid.
inline config::CatalogEntry local(std::string name, config::ProfileOrigin origin,
                                  std::vector<config::ResolvedAgent> agents,
                                  config::TabColor color = config::TabColor::Blue) {
  auto p = std::make_shared<config::ResolvedProfile>();
  p->name = std::move(name);
  p->origin = origin;
  p->agents = std::move(agents);
  p->color = color;
  return config::CatalogEntry(std::shared_ptr<const config::ResolvedProfile>(std::move(p)));
}

inline config::CatalogEntry remote(std::string name, config::TabColor color = config::TabColor::Pink) {
  auto p = config::parse_remote(
      name, config::RemoteDef{"http://127.0.0.1:7823/", "token", std::nullopt, "work", std::nullopt}, color);
  // A definition that parse_remote rejects throws here, so a test stops with a clear cause instead
  // of dereferencing an empty result.
  if (!p) throw std::logic_error("the fixture's remote definition does not check");
  return config::CatalogEntry(std::make_shared<const config::RemoteProfile>(*std::move(p)));
}

}  // namespace corvane::test
