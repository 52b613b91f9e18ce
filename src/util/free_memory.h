// Hands memory the process has freed back to the system. A conversation
// opened or a long turn leaves large freed blocks (a file's text, parsed
// records, whole-chat lines) that the allocator would otherwise keep
// mapped for the rest of the process's life. Any thread; takes about a
// millisecond on a heap of tens of megabytes, so it is called after an
// item of work, never per event.
#pragma once

namespace corvane::util {

void give_back_free_memory();

// Makes every thread allocate from one heap, so that what one thread frees
// serves the others and can be handed back, where a heap per thread keeps
// the most its thread ever held (about a quarter of the memory a large
// conversation costs). The threads mostly wait, and each keeps a small cache
// of its own, so they seldom meet on the heap's lock. Called first in main,
// before any thread starts.
void share_one_heap();

}  // namespace corvane::util
