// Poppler as every part of the program uses it: one document parsed at a
// time in the whole process, and its complaints about broken files sent to
// the debug log. Blocking; any thread.
#pragma once

#include <mutex>
#include <string>

namespace poppler {
class page;
}

namespace corvane::tools {

// Held while a document is opened, read and closed: poppler keeps
// process-wide state (its global parameters and caches).
[[nodiscard]] std::mutex& poppler_mutex();

// A page's text as UTF-8 (bytes poppler gets wrong become U+FFFD).
[[nodiscard]] std::string page_text(const poppler::page& page);

}  // namespace corvane::tools
