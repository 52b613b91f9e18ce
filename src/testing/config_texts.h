// Configuration texts tests start from: the smallest config.yaml that
// loads, with one model and one profile.
#pragma once

#include <string>

namespace corvane::test {

// Model "claude" of an OpenRouter provider "or" under the alias "sonnet",
// and the "profiles:" line, for a test to list its own profiles under.
inline const std::string kOneModelConfig = "providers:\n"
                                           "  - name: or\n"
                                           "    type: openrouter\n"
                                           "    models:\n"
                                           "      - {name: claude, alias: sonnet}\n"
                                           "profiles:\n";

// The same with profile "work" and its agent "main" on that model.
inline const std::string kOneProfileConfig = kOneModelConfig + "  work:\n"
                                                               "    agents:\n"
                                                               "      main: {model: sonnet}\n";

}  // namespace corvane::test
