// The salvage file of a delegation: the sub-agent's own intermediate texts,
// saved after every delegation in which it wrote any, with a note on the
// delegate result naming the file, so that a final reply of one line can
// be made good by reading what came before it.
//
// The files go into a directory of this process's own: created once under
// the user's temporary folder ($TMPDIR, else /tmp) with an unguessable name
// and mode 0700, and made anew should it vanish or stop being private. Each
// file is created afresh (never through a planted file or link), mode
// 0600. Others sharing /tmp can neither read the files nor plant them. The
// program never reads or removes them; the orchestrator reads one with the
// file tool when it needs to.
//
// Threads: any thread; the file names are numbered process-wide.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "llm/message.h"

namespace corvane::delegation::sub_agent_messages {

// "delegate_{role}_{pid}_{n}.txt", every character of the role that is not
// an ASCII letter, digit, "-" or "_" made "_".
[[nodiscard]] std::string file_name(std::string_view role, pid_t pid, std::uint64_t n);

// The temporary folder the salvage directory goes under.
[[nodiscard]] std::filesystem::path temp_root();

// `result` with the salvage note appended when the sub-agent's messages
// hold assistant text and the file could be written; `result` unchanged
// otherwise (a failed write is logged).
[[nodiscard]] std::string attach_note(std::string result, std::string_view role,
                                      std::span<const llm::Message> messages);

}  // namespace corvane::delegation::sub_agent_messages
