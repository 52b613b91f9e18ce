// Hands memory the process has freed back to the system. A conversation
// opened or a long turn leaves large freed blocks (a file's text, parsed
// records, whole-chat lines) that the allocator would otherwise keep
// mapped for the rest of the process's life. Any thread; takes about a
// millisecond on a heap of tens of megabytes, so it is called after an
// item of work, never per event.
#pragma once

namespace corvane::util {

void give_back_free_memory();

}  // namespace corvane::util
