// Why a call on a vector database failed. Each error carries a fixed code,
// a message in this module's words (with the SQLite text appended where the
// engine said more) and the context callers put in front.
#pragma once

#include <string>
#include <string_view>

namespace corvane::vector::vecdb {

struct Error {
  enum class Code {
    Io,            // the file or its folder could not be read, written or created
    NotADatabase,  // the file does not start with the vector database prefix
    Newer,         // the prefix names a format version this build does not read
    Corrupt,       // prefix right, but the contents are not a vector database of ours
    Busy,          // another connection held the file past the busy time-out
    Invalid,       // an argument out of range: wrong dimension, non-finite value, too large
    Full,          // the database would hold more entries than its limit
    Engine,        // any other failure reported by SQLite
  };

  Code code;
  std::string message;  // e.g. "vector 3 has 12 values, the database holds 768"
  std::string context;  // what callers put in front, ending in ": "

  [[nodiscard]] std::string to_string() const { return context + message; }
};

// "Corrupt", ...: for logs and test output.
[[nodiscard]] std::string_view code_name(Error::Code code);

}  // namespace corvane::vector::vecdb
