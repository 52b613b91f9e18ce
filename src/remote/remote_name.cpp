/*
 * Sorts a text into profile or device by whether it holds "@", copying the parts into owned
 * strings.
 */
#include "remote/remote_name.h"

namespace corvane::remote {

RemoteName RemoteName::parse(std::string_view text) {
  const auto at = text.rfind('@');
  if (at == std::string_view::npos) return RemoteName{Profile{std::string(text)}};
  return RemoteName{Device{std::string(text.substr(0, at)), std::string(text.substr(at + 1))}};
}

}  // namespace corvane::remote
