#include "cloud/cloud_error.h"

#include <array>

#include <fmt/format.h>

namespace corvane::cloud {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::string_view name(FlowError error) {
  static constexpr std::array<std::string_view, 10> kNames{
      "AlreadyLoggedIn", "NotPendingEmpty", "NotRejected",  "GenesisTaken",  "UnknownRequest",
      "ChainBusy",       "UseLogout",       "LastDevice",   "LoginInFlight", "NoLoginPending"};
  return kNames[static_cast<std::size_t>(error)];
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string TrustError::text() const {
  return std::visit(Overload{
                        [](const GenesisMismatch&) { return std::string("GenesisMismatch"); },
                        [](const Fork&) { return std::string("Fork"); },
                        [](const Revoked&) { return std::string("Revoked"); },
                        [](const ChainInvalid& e) { return "ChainInvalid(" + quoted(e.reason) + ")"; },
                        [](const SeedStoreError& e) { return "SeedStoreError(" + quoted(e.reason) + ")"; },
                    },
                    kind);
}

std::string CloudError::text() const {
  return std::visit(Overload{
                        [](const Disabled&) { return std::string("cloud mode is not configured"); },
                        [](const NotActive& e) { return "cloud state is not active: " + std::string(name(e.state)); },
                        [](const UnknownDevice&) { return std::string("unknown device"); },
                        [](const SelfTarget&) { return std::string("the target is this device itself"); },
                        [](const Offline&) { return std::string("device offline"); },
                        [](const Trust& e) { return "trust error: " + e.error.text(); },
                        [](const Reset& e) { return fmt::format("stream reset: {}", e.code); },
                        [](const Relay& e) { return e.text; },
                        [](const Flow& e) { return std::string(name(e.error)); },
                    },
                    kind);
}

}  // namespace corvane::cloud
