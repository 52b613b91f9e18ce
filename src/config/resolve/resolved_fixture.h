// Small resolved profiles, agents and catalogs for the binding and
// description tests. Tests only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <stdexcept>
#include <vector>

#include "config/resolve/catalog.h"
#include "config/profiles/remote_profile.h"
#include "config/resolve/resolved_profile.h"

namespace corvane::config::fixture {

inline ResolvedModel model(std::string alias) {
  ResolvedModel m;
  m.model_name = alias + "-wire";
  m.provider_name = "p";
  m.provider = OpenAiSettings{"http://localhost:1", std::nullopt, m.model_name, 4096, std::nullopt};
  m.context_window = 128000;
  m.alias = std::move(alias);
  return m;
}

inline Subagent subagent(std::string name, std::string alias) {
  return Subagent{Member{std::move(name), model(std::move(alias)), {}, {}, false}, "Review."};
}

inline ResolvedAgent agent(std::string name, std::string alias, std::vector<Subagent> subagents = {}) {
  return ResolvedAgent{Head{}, Member{std::move(name), model(std::move(alias)), {}, {}, true}, std::nullopt,
                       std::move(subagents)};
}

inline CatalogEntry local(std::string name, ProfileOrigin origin, std::vector<ResolvedAgent> agents,
                          TabColor color = TabColor::Blue) {
  auto p = std::make_shared<ResolvedProfile>();
  p->name = std::move(name);
  p->origin = origin;
  p->agents = std::move(agents);
  p->color = color;
  return CatalogEntry(std::shared_ptr<const ResolvedProfile>(std::move(p)));
}

inline CatalogEntry remote(std::string name, TabColor color = TabColor::Pink) {
  auto p = parse_remote(name, RemoteDef{"http://127.0.0.1:7823/", "token", std::nullopt, "work", std::nullopt}, color);
  if (!p) throw std::logic_error("the fixture's remote definition does not check");
  return CatalogEntry(std::make_shared<const RemoteProfile>(*std::move(p)));
}

}  // namespace corvane::config::fixture
