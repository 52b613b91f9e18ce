// The platform the supervisor runs on; this program sets Linux, the others
// choose which certificate step runs.
#pragma once

namespace corvane::desktop {

enum class Platform { Windows, Linux, MacOs };

}  // namespace corvane::desktop
