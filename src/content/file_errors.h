// How a failed file operation reads to the model: the path as it can be
// shown (bytes that are not UTF-8 become U+FFFD) and what went wrong in
// plain words. Pure; any thread.
#pragma once

#include <string>

#include "util/file.h"

namespace corvane::content {

// "/p/x does not exist", "/p/d is a directory, not a file — use
// list_directory to see what it holds", "/p/big is 40000000 bytes, over
// the limit of 33554432 bytes", "/p/x: Permission denied".
[[nodiscard]] std::string describe_file_error(const util::FileError& error);

}  // namespace corvane::content
