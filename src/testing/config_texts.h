// Configuration texts tests start from: the smallest config.yaml that
// loads, with one model and one profile.
#pragma once

#include <string>

namespace corvane::test {

// Model "claude" of an OpenRouter provider "or" under the alias "sonnet";
// profile "work" with its agent "main" on it.
inline const std::string kOneProfileConfig =
    "providers:\n"
    "  - name: or\n"
    "    type: openrouter\n"
    "    models:\n"
    "      - {name: claude, alias: sonnet}\n"
    "profiles:\n"
    "  work:\n"
    "    agents:\n"
    "      main: {model: sonnet}\n";

}  // namespace corvane::test
