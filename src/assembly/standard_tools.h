// The program's tools in a registry (tool_registry.h): every built-in tool
// the plan may name, from the file, web, image, shell and task areas, the
// purpose and time-budget wrappers, and the delegate tool. The document
// tools join when the vector store has them. Built once; shared
// read-only.
#pragma once

#include <memory>

#include "assembly/tool_registry.h"
#include "net/http_client.h"
#include "tools/shell/tool_env.h"

namespace corvane::assembly {

[[nodiscard]] std::shared_ptr<const ToolRegistry> standard_registry();

// Opens a profile's vector store from its settings, its embeddings sent
// through `http`; touches no file and no network (databases open on first
// use).
[[nodiscard]] tools::shell::VectorStoreOpener standard_store_opener(net::HttpClient http);

}  // namespace corvane::assembly
