/*
 * Visits the command variant to answer or inspect its reply. Both functions branch at compile time
 * on LoginToken, so any other alternative must have a reply member or this stops compiling.
 */
#include "cloud/cloud_cmd.h"

#include <type_traits>

namespace corvane::cloud {

bool answer_error(CloudCmd& command, const CloudError& error) {
  return std::visit(
      [&error](auto& c) {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, cmd::LoginToken>) {
          return false;
        } else {
          // A caller that gave up has dropped its receiver: nothing to do.
          (void)c.reply.send(std::unexpected(error));
          return true;
        }
      },
      command);
}

bool caller_gone(const CloudCmd& command) {
  return std::visit(
      [](const auto& c) {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, cmd::LoginToken>) {
          // With no reply to close, a LoginToken never counts as abandoned.
          return false;
        } else {
          return c.reply.is_closed();
        }
      },
      command);
}

}  // namespace corvane::cloud
