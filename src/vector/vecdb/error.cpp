/*
 * Turns an error code into fixed text that outlives the call, since the views point at string
 * literals.
 */
#include "vector/vecdb/error.h"

namespace corvane::vector::vecdb {

std::string_view code_name(Error::Code code) {
  switch (code) {
    case Error::Code::Io: return "Io";
    case Error::Code::NotADatabase: return "NotADatabase";
    case Error::Code::Newer: return "Newer";
    case Error::Code::Corrupt: return "Corrupt";
    case Error::Code::Busy: return "Busy";
    case Error::Code::Invalid: return "Invalid";
    case Error::Code::Full: return "Full";
    case Error::Code::Engine: return "Engine";
  }
  // Reached only by a value that matches no enumerator.
  return "?";
}

}  // namespace corvane::vector::vecdb
